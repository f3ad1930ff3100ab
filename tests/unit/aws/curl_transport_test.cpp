// The curl transport against a scripted local server: what goes on the wire, connection reuse, and
// every way a reply can fail to arrive.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kestro_core/cloud/aws/http_transport.h"
#include "tests/unit/aws/local_http_server.h"

namespace aws {
namespace {

using aws::testing::LocalHttpServer;
using aws::testing::ScriptedReply;

// Timeouts of 1000 ms and 400 ms keep the never-answering case short.
constexpr RequestTimeouts kShort{std::chrono::milliseconds(1000), std::chrono::milliseconds(400)};

TEST(CurlTransportTest, SendsTheRequestAsGivenAndReadsTheWholeReply) {
  // The server answers PUT with 201 and any other method with 503, and echoes the method in the
  // body.
  LocalHttpServer server([](const auto& request) {
    return ScriptedReply::http(request.method == "PUT" ? 201 : 503, "body of " + request.method,
                               {{"x-amzn-RequestId", "req-1"}});
  });
  auto transport = make_curl_transport();
  // The path is sent as given, already encoded, while the query values are encoded by the
  // transport: the space becomes %20 and the slash %2F, as the target check on seen[0] shows.
  HttpRequest post{"POST",
                   "/a%20b/",
                   {{"Action", "Describe Things"}, {"k", "a/b"}},
                   {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Custom", "v"}},
                   "x=1&y=2"};
  auto reply = transport->send(server.base_url(), post, kShort);
  ASSERT_TRUE(reply.ok()) << reply.error().to_string();
  EXPECT_EQ(reply.value().status, 503);  // an error status is a reply, not a transport failure
  EXPECT_EQ(reply.value().body, "body of POST");
  // The header lookup ignores case, since the server sent x-amzn-RequestId.
  EXPECT_EQ(find_header(reply.value().headers, "X-Amzn-RequestId"), "req-1");

  HttpRequest put{"PUT", "/latest/api/token", {}, {{"X-Ttl", "21600"}}, ""};
  auto put_reply = transport->send(server.base_url(), put, kShort);
  ASSERT_TRUE(put_reply.ok());
  EXPECT_EQ(put_reply.value().status, 201);

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/a%20b/?Action=Describe%20Things&k=a%2Fb");
  EXPECT_EQ(seen[0].body, "x=1&y=2");
  EXPECT_EQ(find_header(seen[0].headers, "X-Custom"), "v");
  // The transport must not add an Expect header to the POST.
  EXPECT_FALSE(has_header(seen[0].headers, "Expect"));
  EXPECT_EQ(seen[1].method, "PUT");
  // A PUT with an empty body still sends Content-Length 0.
  EXPECT_EQ(find_header(seen[1].headers, "Content-Length"), "0");
}

TEST(CurlTransportTest, ReusesOneConnectionForSuccessiveRequests) {
  LocalHttpServer server([](const auto&) { return ScriptedReply::http(200, "{}"); });
  auto transport = make_curl_transport();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(transport->send(server.base_url(), HttpRequest{"GET", "/", {}, {}, ""}, kShort).ok());
  }
  // Four sends over a single server connection show the transport keeps the connection open
  // between requests.
  EXPECT_EQ(server.connections(), 1);
}

// Binding to port 0 lets the kernel pick a free loopback port, getsockname reads back which one,
// and the socket is closed without ever listening.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);  // bound, never listened: the port refuses connections
  return ntohs(address.sin_port);
}

TEST(CurlTransportTest, FailuresBecomeTransportErrors) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    const char* code;
  };
  const Case cases[] = {
      {"accepts and never answers", ScriptedReply::never_answer(), "ReadTimeout"},
      {"reply cut short", ScriptedReply::cut_short("{\"Reserv", 400), "IncompleteReply"},
      {"closes without a reply", ScriptedReply{"", true, false}, "IncompleteReply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalHttpServer server([&](const auto&) { return c.reply; });
    auto reply = make_curl_transport()->send(server.base_url(), HttpRequest{}, kShort);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind, ErrorKind::kTransport);
    EXPECT_EQ(reply.error().code, c.code);
    // A transport error carries no HTTP status, so http_status stays 0, and its message names the
    // server's address.
    EXPECT_EQ(reply.error().http_status, 0);
    EXPECT_NE(reply.error().message.find("127.0.0.1"), std::string::npos);
  }
  auto refused =
      make_curl_transport()->send("http://127.0.0.1:" + std::to_string(closed_port()), HttpRequest{}, kShort);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "ConnectionError");
}

}  // namespace
}  // namespace aws
