// Where a service's requests go, and which region signs them: the standard endpoints per region
// (global IAM and Account, Pricing's three regions, S3's legacy global endpoint in us-east-1), and the
// overrides every AWS SDK honours: AWS_ENDPOINT_URL_<SERVICE> (the service id upper-cased, blanks to
// underscores: AWS_ENDPOINT_URL_ELASTIC_LOAD_BALANCING_V2), then AWS_ENDPOINT_URL, both ignored when
// AWS_IGNORE_CONFIGURED_ENDPOINT_URLS is "true".
// Pure functions over an environment lookup; thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestro_core/cloud/aws/aws_error.h"
#include "kestro_core/cloud/aws/http_types.h"

namespace aws {

// Reads one environment variable; absent when unset. Tests pass a map-backed lookup.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
EnvLookup process_environment();

struct ServiceEndpointInfo {
  std::string name;             // the client's short name: "ec2", "s3", "iam", "pricing", ...
  std::string service_id;       // the model's serviceId: "EC2", "Elastic Load Balancing v2"
  std::string endpoint_prefix;  // the model's endpointPrefix: "ec2", "api.pricing", "elasticloadbalancing"
};

struct Endpoint {
  std::string url;             // "https://ec2.us-west-2.amazonaws.com" or the override, no trailing '/'
  std::string signing_region;  // the region of the signature's scope
  bool overridden = false;     // from the environment; S3 then addresses buckets path-style
};

// The endpoint of `service` for `region`. An empty region is allowed for the global services (IAM,
// Account, Pricing, S3: us-east-1) and for STS (its global endpoint). Failure (ErrorKind::kClient): no region
// for a regional service, a region that is not a region name, an override that is not an http(s) URL.
Outcome<Endpoint> resolve_endpoint(const ServiceEndpointInfo& service, const std::string& region,
                                   const EnvLookup& env = process_environment());

// "AWS_ENDPOINT_URL_" + the service id upper-cased with blanks as underscores.
std::string endpoint_env_name(std::string_view service_id);

// Virtual-hosted S3 addressing: when the endpoint is not overridden and the bucket name is a valid
// DNS label (3-63 lower-case letters, digits and hyphens), the bucket moves from the first path
// segment of `request` into the host of the returned base URL. Otherwise the URL comes back unchanged
// and the request keeps its path-style form.
std::string s3_bucket_address(const Endpoint& endpoint, const std::string& bucket, HttpRequest& request);

// "host[:port]" of a base URL, as the Host header carries it (the default port left out).
std::string host_of(std::string_view base_url);

}  // namespace aws
