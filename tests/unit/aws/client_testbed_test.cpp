// The AWS client against the cloud test bed (moto with our extensions, which checks every signature
// with botocore's signer): calls of each protocol, paginators, waiters, the thin wrappers, and the
// retry mode under injected faults.
#include <gtest/gtest.h>

#include <map>

#include "kestro_core/cloud/aws/account.h"
#include "kestro_core/cloud/aws/iam.h"
#include "kestro_core/cloud/aws/paginator.h"
#include "kestro_core/cloud/aws/session.h"
#include "kestro_core/cloud/aws/sts.h"
#include "kestro_core/cloud/aws/waiter.h"
#include "testbed_fixture.h"

namespace aws {
namespace {

using kestro::testing::CloudTestBed;

// SharedTestBedTest supplies bed_; the tests here build sessions and service clients against it,
// and read its call log or install faults through bed_->control.
class ClientTestBedTest : public kestro::testing::SharedTestBedTest {
 protected:
  // A session on the test key pair; waits between retries are recorded, not slept.
  Session session(std::string secret = CloudTestBed::kSecretAccessKey,
                  std::function<SystemTime()> clock = nullptr, std::string max_attempts = "3") {
    SessionOptions options;
    options.region = "us-east-1";
    // AWS_ENDPOINT_URL sends every service to the bed. The attempt count is a string because the
    // lookup returns strings, and "3" is what callers get unless they pass their own.
    std::map<std::string, std::string> env = {{"AWS_ENDPOINT_URL", bed_->endpoint()},
                                              {"AWS_MAX_ATTEMPTS", max_attempts}};
    // The lookup holds its own copy of env, so it stays valid after session() returns; any name
    // not in the map reads as unset, which keeps the host's real AWS variables out of the test.
    options.env = [env](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // Capturing this ties each session's waits to the fixture, so a session must not outlive its
    // test; slept_ sums the waits of every session the test creates.
    options.sender.hooks.sleep = [this](std::chrono::milliseconds delay) { slept_ += delay; };
    // Callers pass nullptr when they want no clock of their own; the skew test passes one that
    // runs three hours behind.
    options.sender.hooks.clock = std::move(clock);
    return Session::with_static_credentials(CloudTestBed::kAccessKeyId, std::move(secret), options);
  }

  // Builds a client for service in region and records a non-fatal failure with the session's
  // message if it cannot.
  ServiceClient client(const Session& s, const char* service, const std::string& region = "us-east-1") {
    auto made = s.client(service, region);
    EXPECT_TRUE(made.ok()) << made.error().message;
    return made.value();
  }

  // Counts the calls the bed logged for one service and operation, taken as the length of the
  // "calls" array from its /calls control endpoint.
  int calls_of(const char* service, const char* operation) {
    return static_cast<int>(
        bed_->control("GET", std::string("/calls?service=") + service + "&operation=" + operation)["calls"]
            .size());
  }

  // Sum of every retry delay requested during the test; gtest builds a fresh fixture for each
  // test, so this starts at zero each time.
  std::chrono::milliseconds slept_{0};
};

// Runs sts, ec2, s3, logs and account through one session, each in a different region, so a
// signing or reply-parsing error in any one of them fails here.
TEST_F(ClientTestBedTest, CallsOfEveryProtocolAreSignedAndRead) {
  Session s = session();
  auto identity = sts::get_caller_identity(client(s, "sts"));
  ASSERT_TRUE(identity.ok()) << identity.error().to_string();
  EXPECT_EQ(identity.value().account, "123456789012");

  ServiceClient ec2 = client(s, "ec2", "us-west-2");
  auto images = ec2.call("DescribeImages", {{"Owners", {"amazon"}}, {"MaxResults", 5}});
  ASSERT_TRUE(images.ok()) << images.error().to_string();
  ASSERT_FALSE(images.value()["Images"].empty());
  // The image id comes from the bed's own catalogue rather than a fixed value, so RunInstances
  // names an image the bed knows.
  std::string image_id = images.value()["Images"][0]["ImageId"];
  auto run =
      ec2.call("RunInstances",
               {{"ImageId", image_id}, {"MinCount", 2}, {"MaxCount", 2}, {"InstanceType", "t3.micro"}});
  ASSERT_TRUE(run.ok()) << run.error().to_string();
  ASSERT_EQ(run.value()["Instances"].size(), 2u);

  ServiceClient s3 = client(s, "s3", "eu-west-1");
  // The bucket's location constraint matches the region of the client, eu-west-1.
  ASSERT_TRUE(s3.call("CreateBucket", {{"Bucket", "k8s-abcdefghijklm"},
                                       {"CreateBucketConfiguration", {{"LocationConstraint", "eu-west-1"}}}})
                  .ok());
  // The key contains a space and a plus sign, which must survive path encoding and signing; the
  // listing below checks that it comes back unchanged.
  auto put = s3.call(
      "PutObject", {{"Bucket", "k8s-abcdefghijklm"}, {"Key", "scripts/a b+c.sh"}, {"Body", "ZWNobyBoaQo="}});
  ASSERT_TRUE(put.ok()) << put.error().to_string();
  auto listed = s3.call("ListObjectsV2", {{"Bucket", "k8s-abcdefghijklm"}, {"Prefix", "scripts/"}});
  ASSERT_TRUE(listed.ok()) << listed.error().to_string();
  EXPECT_EQ(listed.value()["Contents"][0]["Key"], "scripts/a b+c.sh");

  ServiceClient logs = client(s, "logs", "us-west-2");
  ASSERT_TRUE(logs.call("CreateLogGroup", {{"logGroupName", "/kestro/test"}}).ok());

  // The account client is built with the default region, us-east-1.
  auto regions = account::list_regions(client(s, "account"));
  ASSERT_TRUE(regions.ok()) << regions.error().to_string();
  EXPECT_FALSE(regions.value().empty());
}

TEST_F(ClientTestBedTest, PaginatorsFollowTokensAcrossPages) {
  Session s = session();
  ServiceClient logs = client(s, "logs", "us-west-2");
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(logs.call("CreateLogGroup", {{"logGroupName", "/k/" + std::to_string(i)}}).ok());
  int pages = 0;
  // Five groups with limit 2 take three pages (2, 2, 1); call_all_pages merges them into one
  // logGroups list of five and leaves out the last page's nextToken.
  auto all = call_all_pages(logs, "DescribeLogGroups", {{"limit", 2}});
  ASSERT_TRUE(all.ok()) << all.error().to_string();
  EXPECT_EQ(all.value()["logGroups"].size(), 5u);
  EXPECT_FALSE(all.value().contains("nextToken"));
  // The callback returns ++pages < 2, which is true after page one and false after page two, so
  // paginate stops at 2 even though a third page exists.
  auto counted =
      paginate(logs, "DescribeLogGroups", {{"limit", 2}}, [&](const Json&) { return ++pages < 2; });
  EXPECT_EQ(counted.value(), 2);  // stopped early by the callback

  ServiceClient iam = client(s, "iam");
  ASSERT_TRUE(iam.call("CreateRole", {{"RoleName", "node-role"}, {"AssumeRolePolicyDocument", "{}"}}).ok());
  std::vector<std::string> arns;
  for (const char* name : {"p1", "p2", "p3"}) {
    // Every policy gets the same single ec2:* statement, and get_policy_version is checked against
    // it at the end.
    Json document = {{"Version", "2012-10-17"},
                     {"Statement", {{{"Effect", "Allow"}, {"Action", {"ec2:*"}}, {"Resource", "*"}}}}};
    auto created = iam.call("CreatePolicy", {{"PolicyName", name}, {"PolicyDocument", document.dump()}});
    ASSERT_TRUE(created.ok()) << created.error().to_string();
    arns.push_back(created.value()["Policy"]["Arn"]);
    ASSERT_TRUE(iam.call("AttachRolePolicy", {{"RoleName", "node-role"}, {"PolicyArn", arns.back()}}).ok());
  }
  // Clears the bed's call log so that the counts below only cover calls made from here on.
  bed_->control("DELETE", "/calls");
  auto attached = iam::list_attached_role_policies(iam, "node-role");
  ASSERT_TRUE(attached.ok()) << attached.error().to_string();
  EXPECT_EQ(attached.value().size(), 3u);
  // IAM pages with Marker and IsTruncated (the emulator may end with one more, empty, page).
  const int calls_before = calls_of("iam", "ListAttachedRolePolicies");
  // With MaxItems 1 and three attached policies, at least three pages are needed, hence the
  // difference of 3 or more in the call count.
  auto paged = call_all_pages(iam, "ListAttachedRolePolicies", {{"RoleName", "node-role"}, {"MaxItems", 1}});
  ASSERT_TRUE(paged.ok()) << paged.error().to_string();
  EXPECT_EQ(paged.value()["AttachedPolicies"].size(), 3u);
  // The merged result must not carry IsTruncated over from the last page.
  EXPECT_FALSE(paged.value().contains("IsTruncated"));
  EXPECT_GE(calls_of("iam", "ListAttachedRolePolicies") - calls_before, 3);
  auto policy = iam::get_policy(iam, arns[1]);
  ASSERT_TRUE(policy.ok());
  // A newly created policy has a single version, v1, which is also its default.
  EXPECT_EQ(policy.value().default_version_id, "v1");
  auto version = iam::get_policy_version(iam, arns[1], "v1");
  ASSERT_TRUE(version.ok()) << version.error().to_string();
  EXPECT_EQ(version.value().document["Statement"][0]["Action"], Json({"ec2:*"}));
}

TEST_F(ClientTestBedTest, WaitersReachSuccessFailureAndTimeout) {
  Session s = session();
  ServiceClient ec2 = client(s, "ec2", "us-west-2");
  auto images = ec2.call("DescribeImages", {{"Owners", {"amazon"}}, {"MaxResults", 5}});
  ASSERT_TRUE(images.ok());
  auto run =
      ec2.call("RunInstances",
               {{"ImageId", images.value()["Images"][0]["ImageId"]}, {"MinCount", 1}, {"MaxCount", 1}});
  ASSERT_TRUE(run.ok());
  std::string id = run.value()["Instances"][0]["InstanceId"];
  // A zero delay, a count of 3 and a callback that does nothing, so waiters poll back to back
  // without pausing.
  WaiterOptions fast{std::chrono::milliseconds(0), 3, [](auto) {}};
  auto running = wait_until(ec2, "InstanceRunning", {{"InstanceIds", {id}}}, fast);
  ASSERT_TRUE(running.ok()) << running.error().to_string();
  EXPECT_EQ(running.value()["Reservations"][0]["Instances"][0]["State"]["Name"], "running");

  // The instance is running and nothing stops it, so InstanceStopped uses up its polls and ends
  // with WaiterTimeout.
  auto stopped = wait_until(ec2, "InstanceStopped", {{"InstanceIds", {id}}}, fast);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().code, "WaiterTimeout");

  // After termination, InstanceRunning sees a state it can never leave, so it ends with
  // WaiterFailure instead of a timeout.
  ASSERT_TRUE(ec2.call("TerminateInstances", {{"InstanceIds", {id}}}).ok());
  auto after = wait_until(ec2, "InstanceRunning", {{"InstanceIds", {id}}}, fast);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().kind, ErrorKind::kWaiter);
  EXPECT_EQ(after.error().code, "WaiterFailure");
  // InstanceTerminated succeeds against the same instance, so the failure above comes from the
  // state and not from the call.
  EXPECT_TRUE(wait_until(ec2, "InstanceTerminated", {{"InstanceIds", {id}}}, fast).ok());

  // The network load balancer is built over two subnets in different zones of a new VPC.
  auto vpc = ec2.call("CreateVpc", {{"CidrBlock", "10.1.0.0/16"}});
  ASSERT_TRUE(vpc.ok()) << vpc.error().to_string();
  Json subnets = Json::array();
  for (const auto& [zone, cidr] :
       {std::pair{"us-west-2a", "10.1.1.0/24"}, std::pair{"us-west-2b", "10.1.2.0/24"}}) {
    auto subnet =
        ec2.call("CreateSubnet",
                 {{"VpcId", vpc.value()["Vpc"]["VpcId"]}, {"CidrBlock", cidr}, {"AvailabilityZone", zone}});
    ASSERT_TRUE(subnet.ok()) << subnet.error().to_string();
    subnets.push_back(subnet.value()["Subnet"]["SubnetId"]);
  }
  ServiceClient elb = client(s, "elbv2", "us-west-2");
  auto balancer =
      elb.call("CreateLoadBalancer",
               {{"Name", "k8s-test-nlb"}, {"Subnets", subnets}, {"Type", "network"}, {"Scheme", "internal"}});
  ASSERT_TRUE(balancer.ok()) << balancer.error().to_string();
  // The waiter polls by name until the balancer's state code reads active.
  auto available = wait_until(elb, "LoadBalancerAvailable", {{"Names", {"k8s-test-nlb"}}}, fast);
  ASSERT_TRUE(available.ok()) << available.error().to_string();
  EXPECT_EQ(available.value()["LoadBalancers"][0]["State"]["Code"], "active");

  ServiceClient iam = client(s, "iam");
  // The role does not exist yet, so both polls see NoSuchEntity.
  auto missing =
      wait_until(iam, "RoleExists", {{"RoleName", "later"}}, {std::chrono::milliseconds(0), 2, [](auto) {}});
  EXPECT_EQ(missing.error().code, "WaiterTimeout");  // NoSuchEntity is "retry" until the attempts run out
  ASSERT_TRUE(iam.call("CreateRole", {{"RoleName", "later"}, {"AssumeRolePolicyDocument", "{}"}}).ok());
  EXPECT_TRUE(wait_until(iam, "RoleExists", {{"RoleName", "later"}}, fast).ok());
  ASSERT_TRUE(iam.call("CreateInstanceProfile", {{"InstanceProfileName", "later"}}).ok());
  EXPECT_TRUE(wait_until(iam, "InstanceProfileExists", {{"InstanceProfileName", "later"}}, fast).ok());
}

// Two fault rules on ec2 at 0.15 each, one Throttling with HTTP 400 and one Unavailable with 503;
// only the first carries a seed.
TEST_F(ClientTestBedTest, ThirtyPercentThrottlingOr503StillSucceeds) {
  bed_->control("POST", "/faults",
                {{"service", "ec2"},
                 {"error_code", "Throttling"},
                 {"http_status", 400},
                 {"probability", 0.15},
                 {"seed", 7}});
  bed_->control(
      "POST", "/faults",
      {{"service", "ec2"}, {"error_code", "Unavailable"}, {"http_status", 503}, {"probability", 0.15}});
  // Three attempts fail a call outright 2.7% of the time at this rate; six bring that under 0.1%.
  Session s = session(CloudTestBed::kSecretAccessKey, nullptr, "6");
  ServiceClient ec2 = client(s, "ec2", "us-west-2");
  // Thirty calls at this rate are expected to need at least one retry, and each retry adds its
  // delay to slept_.
  int retried_calls = 0;
  for (int i = 0; i < 30; ++i) {
    auto reply = ec2.invoke("DescribeInstances");
    ASSERT_TRUE(reply.ok()) << "call " << i << ": " << reply.error().to_string();
    // The comparison is a bool, so each call adds 0 or 1.
    retried_calls += reply.value().attempts > 1;
  }
  EXPECT_GT(retried_calls, 0);
  EXPECT_GT(slept_.count(), 0);
}

TEST_F(ClientTestBedTest, ANonRetryableErrorIsNotRetried) {
  // The fault names DescribeVpcs and has no probability, so the bed answers that operation with
  // 403 UnauthorizedOperation.
  bed_->control("POST", "/faults",
                {{"service", "ec2"},
                 {"operation", "DescribeVpcs"},
                 {"error_code", "UnauthorizedOperation"},
                 {"http_status", 403}});
  Session s = session();
  auto reply = client(s, "ec2", "us-west-2").call("DescribeVpcs");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().code, "UnauthorizedOperation");
  EXPECT_EQ(reply.error().http_status, 403);
  // An attempt count of 1 in the error, together with a single call in the bed's log, shows the
  // sender stopped after the first reply.
  EXPECT_EQ(reply.error().attempts, 1);
  EXPECT_EQ(calls_of("ec2", "DescribeVpcs"), 1);
}

TEST_F(ClientTestBedTest, AWrongSecretIsRefusedAndASkewedClockIsCorrected) {
  auto refused = sts::get_caller_identity(client(session("not-the-secret"), "sts"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "SignatureDoesNotMatch");
  // The rejected secret must not appear anywhere in the error message.
  EXPECT_EQ(refused.error().message.find("not-the-secret"), std::string::npos);

  // With a clock three hours behind, the signed timestamp is stale; the call still has to succeed,
  // so the client must correct for the skew.
  Session late = session(CloudTestBed::kSecretAccessKey,
                         [] { return std::chrono::system_clock::now() - std::chrono::hours(3); });
  auto identity = sts::get_caller_identity(client(late, "sts"));
  ASSERT_TRUE(identity.ok()) << identity.error().to_string();
}

}  // namespace
}  // namespace aws
