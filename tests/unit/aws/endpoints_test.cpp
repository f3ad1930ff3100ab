// Endpoint rules per service and region, and the environment overrides.
#include "kestro_core/cloud/aws/endpoints.h"

#include <gtest/gtest.h>

#include <map>

namespace aws {
namespace {

// The third field is the host prefix used in URLs (efs becomes elasticfilesystem, pricing becomes
// api.pricing), and the second is the service id that endpoint_env_name turns into an override
// variable name.
const std::map<std::string, ServiceEndpointInfo> kServices = {
    {"ec2", {"ec2", "EC2", "ec2"}},
    {"s3", {"s3", "S3", "s3"}},
    {"iam", {"iam", "IAM", "iam"}},
    {"sts", {"sts", "STS", "sts"}},
    {"pricing", {"pricing", "Pricing", "api.pricing"}},
    {"account", {"account", "Account", "account"}},
    {"efs", {"efs", "EFS", "elasticfilesystem"}},
    {"elbv2", {"elbv2", "Elastic Load Balancing v2", "elasticloadbalancing"}},
    {"logs", {"logs", "CloudWatch Logs", "logs"}},
};

EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(EndpointsTest, StandardEndpointsPerServiceAndRegion) {
  struct Case {
    const char* service;
    const char* region;
    const char* url;
    const char* signing_region;
  };
  // For eu-west-3 and for no region, iam uses the global host and us-east-1, but cn-northwest-1
  // maps to cn-north-1 on the .cn host; sts and s3 with no region use the global host; account
  // goes to us-east-1; pricing keeps eu-central-1 but sends us-west-2 to us-east-1.
  const Case cases[] = {
      {"ec2", "us-west-2", "https://ec2.us-west-2.amazonaws.com", "us-west-2"},
      {"efs", "eu-west-1", "https://elasticfilesystem.eu-west-1.amazonaws.com", "eu-west-1"},
      {"sts", "", "https://sts.amazonaws.com", "us-east-1"},
      {"sts", "ap-south-1", "https://sts.ap-south-1.amazonaws.com", "ap-south-1"},
      {"iam", "eu-west-3", "https://iam.amazonaws.com", "us-east-1"},
      {"iam", "", "https://iam.amazonaws.com", "us-east-1"},
      {"iam", "cn-northwest-1", "https://iam.cn-north-1.amazonaws.com.cn", "cn-north-1"},
      {"account", "ap-northeast-1", "https://account.us-east-1.amazonaws.com", "us-east-1"},
      {"pricing", "us-west-2", "https://api.pricing.us-east-1.amazonaws.com", "us-east-1"},
      {"pricing", "eu-central-1", "https://api.pricing.eu-central-1.amazonaws.com", "eu-central-1"},
      {"s3", "us-east-1", "https://s3.amazonaws.com", "us-east-1"},
      {"s3", "", "https://s3.amazonaws.com", "us-east-1"},
      {"s3", "eu-west-1", "https://s3.eu-west-1.amazonaws.com", "eu-west-1"},
      {"ec2", "cn-north-1", "https://ec2.cn-north-1.amazonaws.com.cn", "cn-north-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " in '" + c.region + "'");
    // An empty env means no override applies, so overridden must be false.
    auto endpoint = resolve_endpoint(kServices.at(c.service), c.region, env_of({}));
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().message;
    EXPECT_EQ(endpoint.value().url, c.url);
    EXPECT_EQ(endpoint.value().signing_region, c.signing_region);
    EXPECT_FALSE(endpoint.value().overridden);
  }
}

TEST(EndpointsTest, BadRegionsAreClientErrors) {
  // ec2 refuses an empty region, though sts, iam and s3 accept it; a region containing dots and a
  // slash, or written in upper case, is refused as well.
  for (const char* region : {"", "us-east-1.evil.example/", "US-EAST-1"}) {
    SCOPED_TRACE(region);
    auto endpoint = resolve_endpoint(kServices.at("ec2"), region, env_of({}));
    ASSERT_FALSE(endpoint.ok());
    EXPECT_EQ(endpoint.error().kind, ErrorKind::kClient);
  }
}

TEST(EndpointsTest, ServiceOverrideBeatsGlobalOverride) {
  EnvLookup env = env_of({{"AWS_ENDPOINT_URL", "http://127.0.0.1:5000/"},
                          {"AWS_ENDPOINT_URL_ELASTIC_LOAD_BALANCING_V2", "http://127.0.0.1:6000"}});
  // The per-service variable is used as given, and the global one loses its trailing slash, as the
  // iam URL shows; overridden endpoints keep the usual signing region, us-east-1 for iam with no
  // region and eu-west-1 for logs.
  auto elb = resolve_endpoint(kServices.at("elbv2"), "us-west-2", env);
  ASSERT_TRUE(elb.ok());
  EXPECT_EQ(elb.value().url, "http://127.0.0.1:6000");
  EXPECT_TRUE(elb.value().overridden);
  auto iam = resolve_endpoint(kServices.at("iam"), "", env);
  ASSERT_TRUE(iam.ok());
  EXPECT_EQ(iam.value().url, "http://127.0.0.1:5000");
  EXPECT_EQ(iam.value().signing_region, "us-east-1");
  auto logs = resolve_endpoint(kServices.at("logs"), "eu-west-1", env);
  EXPECT_EQ(logs.value().signing_region, "eu-west-1");

  EnvLookup ignored = env_of(
      {{"AWS_ENDPOINT_URL", "http://127.0.0.1:5000"}, {"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}});
  EXPECT_EQ(resolve_endpoint(kServices.at("ec2"), "us-east-1", ignored).value().url,
            "https://ec2.us-east-1.amazonaws.com");
  // An override whose scheme is ftp is refused.
  EXPECT_FALSE(
      resolve_endpoint(kServices.at("ec2"), "us-east-1", env_of({{"AWS_ENDPOINT_URL", "ftp://x"}})).ok());
}

TEST(EndpointsTest, EnvironmentNamesFollowTheServiceId) {
  // The service id is upper-cased and its spaces become underscores, so "CloudWatch Logs" gives
  // CLOUDWATCH_LOGS.
  EXPECT_EQ(endpoint_env_name("Elastic Load Balancing v2"), "AWS_ENDPOINT_URL_ELASTIC_LOAD_BALANCING_V2");
  EXPECT_EQ(endpoint_env_name("CloudWatch Logs"), "AWS_ENDPOINT_URL_CLOUDWATCH_LOGS");
  EXPECT_EQ(endpoint_env_name("EC2"), "AWS_ENDPOINT_URL_EC2");
}

TEST(EndpointsTest, S3BucketsMoveIntoTheHostOnlyWhereThatIsSafe) {
  struct Case {
    const char* bucket;
    bool overridden;
    const char* path;
    const char* url;
    const char* new_path;
  };
  // The bucket moves into the host and out of the path, leaving "/" when nothing follows it; an
  // overridden endpoint, a dotted name or one with upper case and an underscore keeps the endpoint
  // URL and the original path.
  const Case cases[] = {
      {"k8s-abc", false, "/k8s-abc/scripts/a.sh", "https://k8s-abc.s3.eu-west-1.amazonaws.com",
       "/scripts/a.sh"},
      {"k8s-abc", false, "/k8s-abc", "https://k8s-abc.s3.eu-west-1.amazonaws.com", "/"},
      {"k8s-abc", true, "/k8s-abc/x", "https://s3.eu-west-1.amazonaws.com", "/k8s-abc/x"},
      {"my.dotted.bucket", false, "/my.dotted.bucket/x", "https://s3.eu-west-1.amazonaws.com",
       "/my.dotted.bucket/x"},
      {"Upper_Case", false, "/Upper_Case/x", "https://s3.eu-west-1.amazonaws.com", "/Upper_Case/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bucket);
    HttpRequest request{"GET", c.path, {}, {}, ""};
    Endpoint endpoint{"https://s3.eu-west-1.amazonaws.com", "eu-west-1", c.overridden};
    // s3_bucket_address returns the URL and rewrites request.path in place.
    EXPECT_EQ(s3_bucket_address(endpoint, c.bucket, request), c.url);
    EXPECT_EQ(request.path, c.new_path);
  }
}

TEST(EndpointsTest, HostHeaderDropsDefaultPorts) {
  // For https the port 443 and any path are dropped, while a non-default port such as 5000 is
  // kept.
  EXPECT_EQ(host_of("https://ec2.us-east-1.amazonaws.com"), "ec2.us-east-1.amazonaws.com");
  EXPECT_EQ(host_of("https://ec2.us-east-1.amazonaws.com:443/base"), "ec2.us-east-1.amazonaws.com");
  EXPECT_EQ(host_of("http://127.0.0.1:5000"), "127.0.0.1:5000");
}

}  // namespace
}  // namespace aws
