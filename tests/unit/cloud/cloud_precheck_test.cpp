// The cloud precheck, the instance-role permission test and session verification against the cloud
// test bed and its instance metadata service.
#include "kestro_core/cloud/cloud_precheck.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "kestro_core/cloud/role_permissions.h"
#include "kestro_core/state/local_state.h"
#include "testbed_fixture.h"
#include "tests/support/temp_home.h"

namespace kestro {
namespace {

using kestro::testing::CloudTestBed;

Json allow(Json actions) { return {{"Effect", "Allow"}, {"Action", std::move(actions)}, {"Resource", "*"}}; }
Json policy(Json statements) { return {{"Version", "2012-10-17"}, {"Statement", std::move(statements)}}; }

const Json kFullGrant = allow({"ec2:*", "s3:*", "logs:*", "events:*", "scheduler:*", "lambda:*", "iam:*"});

class CloudPrecheckTest : public kestro::testing::SharedTestBedTest {
 protected:
  void SetUp() override {
    SharedTestBedTest::SetUp();
    if (HasFatalFailure()) return;
    bed_->export_environment();
    // The role must come from the metadata service, not from the test key pair in the environment.
    ::unsetenv("AWS_ACCESS_KEY_ID");
    ::unsetenv("AWS_SECRET_ACCESS_KEY");
    ASSERT_TRUE(precheck_local().ok());
  }
  void set_role(const std::string& name, Json policies, const std::string& region = "us-west-2") {
    Json reply = bed_->control("POST", "/instance-role",
                               {{"role_name", name}, {"policies", policies}, {"region", region}});
    ASSERT_FALSE(reply.is_null());
  }

  kestro::testing::TempHome home_;
};

TEST_F(CloudPrecheckTest, RoleTestReadsTheManagedPoliciesOfTheInstanceRole) {
  EXPECT_EQ(check_ec2_assume_role(), std::nullopt);  // no role attached

  set_role("full", {policy({kFullGrant})});
  EXPECT_EQ(check_ec2_assume_role(), true);

  set_role("star", {policy({allow({"*"})})});
  EXPECT_EQ(check_ec2_assume_role(), false);

  // Statements spread over two policies are joined: basic grant in one, pass-role in the other.
  const Json& basic = REQUIRED_POLICY_STATEMENTS_BASIC();
  Json pass_role = REQUIRED_POLICY_STATEMENTS_PASSROLE();
  set_role("split", {policy({basic}), policy({pass_role})});
  EXPECT_EQ(check_ec2_assume_role(), true);

  pass_role["Condition"]["StringEquals"]["iam:PassedToService"].erase(0);
  set_role("three-services", {policy({basic}), policy({pass_role})});
  EXPECT_EQ(check_ec2_assume_role(), false);

  bed_->control(
      "POST", "/faults",
      {{"service", "iam"}, {"operation", "GetPolicy"}, {"error_code", "AccessDenied"}, {"http_status", 403}});
  set_role("denied", {policy({kFullGrant})});
  EXPECT_EQ(check_ec2_assume_role(), false);
}

TEST_F(CloudPrecheckTest, PrecheckDecidesBetweenKeyAndRole) {
  ASSERT_TRUE(save_cloud_key("work",
                             create_aws_key_dict(CloudTestBed::kAccessKeyId, CloudTestBed::kSecretAccessKey),
                             "create")
                  .ok());
  set_role("full", {policy({kFullGrant})});
  struct Case {
    const char* name;
    ArgList args;
    bool on_ec2;
    const char* status;
    const char* reason;
    const char* msg;
  };
  const char* kNoKey = "[x] Key name not provided. Expected: --key-name KEY_NAME.";
  const Case cases[] = {
      {"off EC2, role asked", {"kestro-cmd", "list", "--use-role"}, false, "failed", "key", kNoKey},
      {"on EC2, no role asked", {"kestro-cmd", "list", "--region", "x"}, true, "failed", "key", kNoKey},
      {"on EC2, role asked", {"kestro-cmd", "list", "--use-role"}, true, "succeeded", "role", "aws"},
      {"key wins over role",
       {"kestro-cmd", "list", "--key-name", "work", "--use-role"},
       true,
       "succeeded",
       "key",
       ""},
      {"key off EC2", {"kestro-cmd", "list", "--key-name", "work"}, false, "succeeded", "key", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.on_ec2) ::setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
    CloudPrecheckResult result = precheck_cloud(c.args);
    ::unsetenv("AWS_EC2_METADATA_DISABLED");
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(result.msg, c.msg);
    if (std::string(c.reason) == "key" && result.succeeded()) {
      EXPECT_EQ(result.key_name, "work");
      EXPECT_EQ(result.key.access_key_id, CloudTestBed::kAccessKeyId);
    }
  }
  set_role("star", {policy({allow({"*"})})});
  CloudPrecheckResult weak = precheck_cloud({"kestro-cmd", "list", "--use-role"});
  EXPECT_EQ(weak.status, "failed");
  EXPECT_EQ(weak.reason, "role");
  EXPECT_EQ(weak.msg, "[x] Assume role and policy check failed.");
  CloudPrecheckResult unknown = precheck_cloud({"kestro-cmd", "list", "--key-name", "nope"});
  EXPECT_EQ(unknown.status, "failed");
  EXPECT_FALSE(unknown.msg.empty());
}

TEST_F(CloudPrecheckTest, SessionsAreVerifiedThroughSts) {
  CloudPrecheckResult key{
      "succeeded", "key", "", "work", {"aws", CloudTestBed::kAccessKeyId, CloudTestBed::kSecretAccessKey}};
  auto session = build_aws_session(key);
  ASSERT_TRUE(session.has_value());
  EXPECT_TRUE(verify_aws_session(*session).ok());

  CloudPrecheckResult stale = key;
  stale.key.secret_access_key = "no-longer-valid";
  Status refused = verify_aws_session(*build_aws_session(stale));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.message().starts_with("[x] Failed to verify the session. Error: "))
      << refused.message();
  EXPECT_EQ(refused.message().find("no-longer-valid"), std::string::npos);

  set_role("full", {policy({kFullGrant})});
  auto role_session = build_aws_session({"succeeded", "role", "aws", "", {}});
  ASSERT_TRUE(role_session.has_value());
  EXPECT_TRUE(verify_aws_session(*role_session).ok());

  // Credentials that the service still takes but whose expiry has passed.
  aws::Credentials expired{CloudTestBed::kAccessKeyId, CloudTestBed::kSecretAccessKey, "", {}, "static"};
  expired.expiration = std::chrono::system_clock::now() - std::chrono::minutes(1);
  aws::Session expired_session(std::make_shared<aws::StaticCredentialsProvider>(expired));
  Status outcome = verify_aws_session(expired_session);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.message(), "[x] Failed to verify the session. Error: credential expired.");

  EXPECT_FALSE(build_aws_session({"succeeded", "key", "", "k", {"gcp", "a", "b"}}).has_value());
}

}  // namespace
}  // namespace kestro
