// Prechecks that need no cloud: the permission rules on policy statements, the network precheck
// against local sockets, and the metadata reads against a scripted local metadata service.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "kestro_core/cloud/ec2_metadata.h"
#include "kestro_core/cloud/network_precheck.h"
#include "kestro_core/cloud/role_permissions.h"
#include "tests/unit/aws/local_http_server.h"

namespace kestro {
namespace {

using aws::testing::LocalHttpServer;
using aws::testing::ScriptedReply;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

Json statement(Json actions, Json resource = "*", const char* effect = "Allow") {
  return {{"Effect", effect}, {"Action", std::move(actions)}, {"Resource", std::move(resource)}};
}

Json pass_role(Json services, Json action = "iam:PassRole") {
  return {{"Effect", "Allow"},
          {"Action", std::move(action)},
          {"Resource", "*"},
          {"Condition", {{"StringEquals", {{"iam:PassedToService", std::move(services)}}}}}};
}

TEST(RolePermissionsTest, StatementsPassOnlyOnExactGrants) {
  const Json easy = REQUIRED_POLICY_STATEMENT_EASY()["Action"];
  const Json basic = REQUIRED_POLICY_STATEMENTS_BASIC()["Action"];
  const Json services =
      REQUIRED_POLICY_STATEMENTS_PASSROLE()["Condition"]["StringEquals"]["iam:PassedToService"];
  Json easy_plus = easy;
  easy_plus.push_back("sqs:*");
  Json basic_short = basic;
  basic_short.erase(basic_short.end() - 1);
  Json three_services = services;
  three_services.erase(three_services.end() - 1);
  struct Case {
    const char* name;
    Json statements;
    bool passes;
  };
  const Case cases[] = {
      {"full grant", {statement(easy)}, true},
      {"full grant among extra actions and statements",
       {statement({"s3:GetObject"}), statement(easy_plus)},
       true},
      {"only the '*' action", {statement({"*"})}, false},
      {"full grant as a single text action", {statement("ec2:*")}, false},
      {"full grant on a resource list", {statement(easy, Json::array({"*"}))}, false},
      {"full grant denied", {statement(easy, "*", "Deny")}, false},
      {"basic and pass-role", {statement(basic), pass_role(services)}, true},
      {"basic without pass-role", {statement(basic)}, false},
      {"pass-role for three services", {statement(basic), pass_role(three_services)}, false},
      {"pass-role as an action list", {statement(basic), pass_role(services, {"iam:PassRole"})}, false},
      {"basic missing one action", {statement(basic_short), pass_role(services)}, false},
      {"statements without fields", {Json::object(), "text", {{"Effect", "Allow"}}}, false},
      {"no statements", Json::array(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(role_statements_pass(c.statements), c.passes) << c.name;
  }
  EXPECT_EQ(basic.size(), 35u);
}

TEST(NetworkPrecheckTest, ConnectsToTheConfiguredTarget) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t length = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));
  {
    ScopedEnv refused("KESTRO_NETWORK_TEST_ADDR", "127.0.0.1:" + port);  // bound, not listening yet
    EXPECT_FALSE(precheck_network());
  }
  ASSERT_EQ(::listen(listener, 4), 0);
  {
    ScopedEnv open("KESTRO_NETWORK_TEST_ADDR", "127.0.0.1:" + port);
    EXPECT_TRUE(precheck_network());
  }
  for (const char* malformed : {"127.0.0.1", ":53", "127.0.0.1:"}) {
    ScopedEnv bad("KESTRO_NETWORK_TEST_ADDR", malformed);
    EXPECT_FALSE(precheck_network()) << malformed;
  }
  ::close(listener);
}

// A metadata service that hands out a token and answers three paths.
ScriptedReply metadata_reply(const aws::testing::ReceivedRequest& request, int token_status) {
  if (request.method == "PUT") {
    if (aws::find_header(request.headers, "X-aws-ec2-metadata-token-ttl-seconds") != "21600") {
      return ScriptedReply::http(400, "");
    }
    return ScriptedReply::http(token_status, "tok");
  }
  if (aws::find_header(request.headers, "X-aws-ec2-metadata-token") != "tok")
    return ScriptedReply::http(401, "");
  if (request.target == "/latest/meta-data/") return ScriptedReply::http(200, "ami-id\nplacement/");
  if (request.target == "/latest/meta-data/placement/region") return ScriptedReply::http(200, "eu-west-1");
  return ScriptedReply::http(404, "");
}

TEST(Ec2MetadataTest, ReadsWithAFreshTokenAndGivesNullOnAnyFailure) {
  int token_status = 200;
  LocalHttpServer server([&](const auto& request) { return metadata_reply(request, token_status); });
  ScopedEnv endpoint("AWS_EC2_METADATA_SERVICE_ENDPOINT", server.base_url() + "/");
  EXPECT_EQ(get_ec2_metadata("placement/region"), "eu-west-1");
  EXPECT_EQ(get_ec2_metadata("iam/security-credentials/"), std::nullopt);  // 404: no role
  EXPECT_TRUE(is_running_on_ec2());
  EXPECT_EQ(detect_cloud_env(), "aws");
  int tokens = 0;
  for (const auto& request : server.requests()) tokens += request.method == "PUT";
  EXPECT_EQ(tokens, 4);  // one per call, none reused

  token_status = 403;  // a refused token means "not on EC2"
  EXPECT_FALSE(is_running_on_ec2());
  EXPECT_EQ(detect_cloud_env(), "");
  token_status = 200;
  ScopedEnv disabled("AWS_EC2_METADATA_DISABLED", "true");
  EXPECT_EQ(get_ec2_metadata(), std::nullopt);
}

TEST(Ec2MetadataTest, ASilentServiceEndsAtTheTokenTimeOut) {
  LocalHttpServer silent([](const auto&) { return ScriptedReply::never_answer(); });
  ScopedEnv endpoint("AWS_EC2_METADATA_SERVICE_ENDPOINT", silent.base_url());
  EXPECT_EQ(detect_cloud_env(), "");
}

}  // namespace
}  // namespace kestro
