// A service client end to end (protocol layer, signer, retries, transport) against a scripted local
// server: replies that can't be read, an S3 endpoint override, and the errors a service sends.
#include <gtest/gtest.h>

#include <map>

#include "kestro_core/cloud/aws/session.h"
#include "tests/unit/aws/local_http_server.h"

namespace aws {
namespace {

using aws::testing::LocalHttpServer;
using aws::testing::ScriptedReply;

Session local_session(const std::string& url) {
  SessionOptions options;
  options.region = "us-west-2";
  options.env = [url](const std::string& name) -> std::optional<std::string> {
    if (name == "AWS_ENDPOINT_URL") return url;
    return std::nullopt;
  };
  options.sender.hooks.sleep = [](std::chrono::milliseconds) {};
  options.sender.timeouts = {std::chrono::milliseconds(500), std::chrono::milliseconds(500)};
  return Session::with_static_credentials("AKIDLOCAL", "local-secret", options);
}

TEST(ServiceClientTest, RepliesThatCannotBeReadAreParseErrors) {
  struct Case {
    const char* name;
    const char* service;
    const char* operation;
    ScriptedReply reply;
  };
  const Case cases[] = {
      {"malformed XML", "sts", "GetCallerIdentity",
       ScriptedReply::http(200, "<GetCallerIdentityResponse><GetCallerIdentityResult><Account>12")},
      {"malformed JSON", "logs", "DescribeLogGroups",
       ScriptedReply::http(200, "{\"logGroups\": [", {{"Content-Type", "application/x-amz-json-1.1"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalHttpServer server([&](const auto&) { return c.reply; });
    auto client = local_session(server.base_url()).client(c.service);
    ASSERT_TRUE(client.ok());
    auto reply = client.value().call(c.operation);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind, ErrorKind::kParse);
    EXPECT_EQ(reply.error().attempts, 1);
    EXPECT_TRUE(reply.error().message.starts_with(std::string("could not read the reply of ") + c.operation))
        << reply.error().message;
  }
}

TEST(ServiceClientTest, ServiceErrorsCarryCodeStatusAndRequestId) {
  int calls = 0;
  LocalHttpServer server([&](const auto&) {
    ++calls;
    if (calls == 1) return ScriptedReply::http(503, "<html>Service Unavailable</html>");
    return ScriptedReply::http(
        400,
        "<Response><Errors><Error><Code>InvalidInstanceID.NotFound</Code><Message>The instance ID 'i-1' does "
        "not exist</Message></Error></Errors><RequestID>req-42</RequestID></Response>");
  });
  auto ec2 = local_session(server.base_url()).client("ec2");
  auto reply = ec2.value().call("DescribeInstances", {{"InstanceIds", {"i-1"}}});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().kind, ErrorKind::kService);
  EXPECT_EQ(reply.error().code, "InvalidInstanceID.NotFound");
  EXPECT_EQ(reply.error().http_status, 400);
  EXPECT_EQ(reply.error().request_id, "req-42");
  EXPECT_EQ(reply.error().attempts, 2);  // the 503 was retried, the missing instance was not
}

TEST(ServiceClientTest, S3UsesPathStyleOnAnOverriddenEndpointAndSignsThePayload) {
  LocalHttpServer server([](const auto&) { return ScriptedReply::http(200, ""); });
  auto s3 = local_session(server.base_url() + "/base/").client("s3", "eu-west-1");
  ASSERT_TRUE(s3.ok());
  auto put = s3.value().call("PutObject",
                             {{"Bucket", "k8s-abcdefghijklm"}, {"Key", "dir/a b.txt"}, {"Body", "aGk="}});
  ASSERT_TRUE(put.ok()) << put.error().to_string();
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.target, "/base/k8s-abcdefghijklm/dir/a%20b.txt");
  EXPECT_EQ(seen.body, "hi");
  EXPECT_EQ(find_header(seen.headers, "x-amz-content-sha256"),
            "8f434346648f6b96df89dda901c5176b10a6d83961dd3c1ac88b59b2dc327aa4");
  EXPECT_NE(find_header(seen.headers, "Authorization").find("/eu-west-1/s3/aws4_request"), std::string::npos);
}

TEST(ServiceClientTest, BadInputAndUnknownNamesFailBeforeAnythingIsSent) {
  LocalHttpServer server([](const auto&) { return ScriptedReply::http(200, ""); });
  Session session = local_session(server.base_url());
  EXPECT_EQ(session.client("dynamodb").error().code, "UnknownService");
  auto ec2 = session.client("ec2");
  EXPECT_EQ(ec2.value().call("LaunchRocket").error().code, "UnknownOperation");
  auto bad = ec2.value().call("DescribeInstances", {{"InstanceIds", "not-a-list"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, ErrorKind::kClient);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace aws
