// The retry loop against a scripted local server: what is retried and what is not, the backoff, the
// attempt count on results and errors, the retry quota, and the clock correction after a skew error.
#include "kestro_core/cloud/aws/request_sender.h"

#include <gtest/gtest.h>

#include <deque>

#include "kestro_core/cloud/aws/iso8601.h"
#include "tests/unit/aws/local_http_server.h"

namespace aws {
namespace {

using aws::testing::LocalHttpServer;
using aws::testing::ScriptedReply;

// The tests' stand-in for the protocol layer: a 2xx JSON body is the output; otherwise the body
// {"code": ..., "message": ...} names the error.
Outcome<Json> read_json_reply(const HttpResponse& reply) {
  Json body = Json::parse(reply.body, nullptr, false);
  if (reply.status / 100 == 2 && !body.is_discarded()) return body;
  AwsError error;
  error.kind = reply.status / 100 == 2 ? ErrorKind::kParse : ErrorKind::kService;
  error.code = reply.status / 100 == 2 ? "MalformedReply" : "Unknown";
  error.http_status = reply.status;
  if (body.is_object()) {
    error.code = body.value("code", "Unknown");
    error.message = body.value("message", "");
  }
  return error;
}

ScriptedReply error_reply(int status, const std::string& code, HeaderList headers = {}) {
  return ScriptedReply::http(status, Json{{"code", code}, {"message", code + " happened"}}.dump(), headers);
}

struct Harness {
  std::deque<ScriptedReply> script;  // replies in order; then {"ok": true}
  std::vector<std::chrono::milliseconds> sleeps;
  SystemTime now = std::chrono::system_clock::now();
  LocalHttpServer server{[this](const auto&) {
    if (script.empty()) return ScriptedReply::http(200, R"({"ok": true})", {{"x-amzn-RequestId", "rid-ok"}});
    ScriptedReply next = script.front();
    script.pop_front();
    return next;
  }};

  RequestSender sender(std::shared_ptr<CredentialsProvider> credentials = make_static_credentials("AKIA",
                                                                                                  "s3cr3t"),
                       std::shared_ptr<RetryQuota> quota = nullptr) {
    SenderConfig config;
    config.timeouts = {std::chrono::milliseconds(500), std::chrono::milliseconds(300)};
    config.hooks.sleep = [this](std::chrono::milliseconds delay) { sleeps.push_back(delay); };
    config.hooks.random = [] { return 0.5; };
    config.hooks.clock = [this] { return now; };
    return RequestSender(make_curl_transport(), std::move(credentials), config, std::move(quota));
  }

  Outcome<Response> send(RequestSender& sender) {
    return sender.send(server.base_url(), HttpRequest{"POST", "/", {}, {}, "Action=Describe"},
                       {"us-east-1", "ec2"}, read_json_reply);
  }
};

TEST(RequestSenderTest, RetriesThrottlingAndServerErrorsWithGrowingBackoff) {
  Harness h;
  h.script = {error_reply(400, "Throttling"), error_reply(503, "ServiceUnavailable")};
  RequestSender sender = h.sender();
  auto reply = h.send(sender);
  ASSERT_TRUE(reply.ok()) << reply.error().to_string();
  EXPECT_EQ(reply.value().attempts, 3);
  EXPECT_EQ(reply.value().request_id, "rid-ok");
  EXPECT_EQ(reply.value().output, Json({{"ok", true}}));
  // random 0.5 of min(1 s * 2^(n-1), 20 s)
  EXPECT_EQ(h.sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500),
                                                              std::chrono::milliseconds(1000)}));
  for (const auto& request : h.server.requests()) {
    EXPECT_TRUE(
        find_header(request.headers, "Authorization").starts_with("AWS4-HMAC-SHA256 Credential=AKIA/"));
    EXPECT_EQ(find_header(request.headers, "Host"), "127.0.0.1:" + std::to_string(h.server.port()));
  }
}

TEST(RequestSenderTest, WhatIsRetriedAndWhatIsNot) {
  struct Case {
    const char* name;
    std::vector<ScriptedReply> script;
    bool succeeds;
    int attempts;
    const char* code;
  };
  const Case cases[] = {
      {"500 burst", {error_reply(500, "InternalError"), error_reply(500, "InternalError")}, true, 3, ""},
      {"503 without a readable body", {ScriptedReply::http(503, "<html>busy</html>")}, true, 2, ""},
      {"reply cut short", {ScriptedReply::cut_short("{\"o", 50)}, true, 2, ""},
      {"never answers", {ScriptedReply::never_answer()}, true, 2, ""},
      {"throttled three times",
       {error_reply(400, "RequestLimitExceeded"), error_reply(400, "RequestLimitExceeded"),
        error_reply(400, "RequestLimitExceeded")},
       false,
       3,
       "RequestLimitExceeded"},
      {"missing resource",
       {error_reply(400, "InvalidInstanceID.NotFound")},
       false,
       1,
       "InvalidInstanceID.NotFound"},
      {"access denied", {error_reply(403, "AccessDenied")}, false, 1, "AccessDenied"},
      {"expired token", {error_reply(400, "ExpiredToken")}, false, 1, "ExpiredToken"},
      {"malformed 200 reply", {ScriptedReply::http(200, "{\"Reservations\": [")}, false, 1, "MalformedReply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.script.assign(c.script.begin(), c.script.end());
    RequestSender sender = h.sender();
    auto reply = h.send(sender);
    ASSERT_EQ(reply.ok(), c.succeeds);
    if (c.succeeds) {
      EXPECT_EQ(reply.value().attempts, c.attempts);
    } else {
      EXPECT_EQ(reply.error().attempts, c.attempts);
      EXPECT_EQ(reply.error().code, c.code);
      EXPECT_EQ(static_cast<int>(h.sleeps.size()), c.attempts - 1);
      EXPECT_EQ(reply.error().message.find("s3cr3t"), std::string::npos);
    }
  }
}

TEST(RequestSenderTest, GivingUpSaysHowOftenItTried) {
  Harness h;
  h.script = {error_reply(503, "ServiceUnavailable"), error_reply(503, "ServiceUnavailable"),
              error_reply(503, "ServiceUnavailable")};
  RequestSender sender = h.sender();
  auto reply = h.send(sender);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().http_status, 503);
  EXPECT_EQ(reply.error().to_string(),
            "ServiceUnavailable: ServiceUnavailable happened (gave up after 3 attempts)");
}

TEST(RequestSenderTest, AnEmptyRetryQuotaStopsRetrying) {
  Harness h;
  LocalHttpServer always_busy([](const auto&) { return error_reply(503, "ServiceUnavailable"); });
  auto quota = std::make_shared<RetryQuota>();
  RequestSender sender = h.sender(make_static_credentials("AKIA", "s"), quota);
  int attempts_of_last = 0;
  for (int call = 0; call < RetryQuota::kInitial / (2 * RetryQuota::kRetryCost) + 1; ++call) {
    auto reply = sender.send(always_busy.base_url(), HttpRequest{}, {"us-east-1", "ec2"}, read_json_reply);
    attempts_of_last = reply.error().attempts;
  }
  EXPECT_EQ(quota->available(), 0);
  EXPECT_EQ(attempts_of_last, 1);
}

TEST(RequestSenderTest, NoCredentialsMeansNothingIsSent) {
  Harness h;
  RequestSender sender = h.sender(make_static_credentials("", ""));
  auto reply = h.send(sender);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().kind, ErrorKind::kCredentials);
  EXPECT_TRUE(h.server.requests().empty());
}

TEST(RequestSenderTest, ASkewedClockIsCorrectedFromTheServiceDate) {
  Harness h;
  const SystemTime service_now = *parse_iso8601("2030-06-01T10:00:00Z");
  h.now = service_now - std::chrono::hours(2);  // our clock is two hours late
  h.script = {error_reply(403, "RequestTimeTooSkewed", {{"Date", "Sat, 01 Jun 2030 10:00:00 GMT"}})};
  RequestSender sender = h.sender();
  auto reply = h.send(sender);
  ASSERT_TRUE(reply.ok()) << reply.error().to_string();
  EXPECT_EQ(reply.value().attempts, 2);
  EXPECT_TRUE(h.sleeps.empty());
  auto requests = h.server.requests();
  EXPECT_EQ(find_header(requests[0].headers, "X-Amz-Date"), "20300601T080000Z");
  EXPECT_EQ(find_header(requests[1].headers, "X-Amz-Date"), "20300601T100000Z");
  ASSERT_TRUE(h.send(sender).ok());  // the correction stays
  EXPECT_EQ(find_header(h.server.requests()[2].headers, "X-Amz-Date"), "20300601T100000Z");

  Harness without_date;  // without the service's time there is nothing to correct with
  without_date.script = {error_reply(403, "RequestTimeTooSkewed")};
  RequestSender plain = without_date.sender();
  auto failed = without_date.send(plain);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, "RequestTimeTooSkewed");
  EXPECT_EQ(failed.error().attempts, 1);
}

}  // namespace
}  // namespace aws
