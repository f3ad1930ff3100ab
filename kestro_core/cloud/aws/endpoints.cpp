/*
 * Works out which URL a service's requests go to and which region signs them. resolve_endpoint
 * first checks the region's shape, then asks configured_endpoint for an environment override. Only
 * when there is none does it fall back to STS's global host, to us-east-1 for the global services,
 * or to standard_endpoint, where dns_suffix picks the China suffix for "cn-" regions.
 * s3_bucket_address and host_of then work on the resolved URL.
 */
#include "kestro_core/cloud/aws/endpoints.h"

#include <cstdlib>

#include "kestro_core/cloud/aws/uri_encoding.h"

namespace aws {
namespace {

// Allows lower-case letters, digits and hyphens, 1 to 32 characters, so "US-EAST-1" and
// "us_east_1" fail; only the shape is checked, not whether the region exists.
bool is_region_name(std::string_view region) {
  if (region.empty() || region.size() > 32) return false;
  for (char c : region) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::string dns_suffix(std::string_view region) {
  return region.starts_with("cn-") ? "amazonaws.com.cn" : "amazonaws.com";
}

AwsError client_error(std::string message) {
  AwsError error;
  error.kind = ErrorKind::kClient;
  error.code = "InvalidEndpoint";
  error.message = std::move(message);
  return error;
}

std::optional<Endpoint> configured_endpoint(const ServiceEndpointInfo& service, const std::string& region,
                                            const EnvLookup& env) {
  // Only the exact lower-case "true" turns overrides off. The service-specific variable is tried
  // before AWS_ENDPOINT_URL, and a set but empty value counts as unset, so the next one is tried.
  if (auto ignore = env("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS"); ignore && *ignore == "true") return {};
  for (const std::string& name : {endpoint_env_name(service.service_id), std::string("AWS_ENDPOINT_URL")}) {
    auto value = env(name);
    if (!value || value->empty()) continue;
    std::string url = *value;
    while (url.size() > 1 && url.back() == '/') url.pop_back();
    // Trailing slashes are trimmed, but a lone "/" is kept. With no region the override signs as
    // us-east-1, and overridden=true keeps S3 path-style.
    return Endpoint{url, region.empty() ? "us-east-1" : region, true};
  }
  return {};
}

// The standard endpoint of the aws and aws-cn partitions.
Endpoint standard_endpoint(const ServiceEndpointInfo& service, const std::string& region) {
  const std::string suffix = dns_suffix(region);
  if (service.name == "iam") {
    if (region.starts_with("cn-")) return {"https://iam.cn-north-1." + suffix, "cn-north-1", false};
    return {"https://iam." + suffix, "us-east-1", false};
  }
  if (service.name == "account") return {"https://account.us-east-1." + suffix, "us-east-1", false};
  if (service.name == "pricing") {
    // The price list API answers in three regions; everything else asks us-east-1.
    std::string home = (region == "eu-central-1" || region == "ap-south-1") ? region : "us-east-1";
    return {"https://api.pricing." + home + "." + suffix, home, false};
  }
  if (service.name == "s3" && region == "us-east-1") return {"https://s3." + suffix, region, false};
  return {"https://" + service.endpoint_prefix + "." + region + "." + suffix, region, false};
}

bool is_global(std::string_view name) {
  return name == "iam" || name == "account" || name == "pricing" || name == "s3";
}

// Dots and upper case are rejected, so such buckets stay path-style: "my-logs" qualifies, while
// "My.Logs" and "ab" do not.
bool is_dns_bucket(std::string_view bucket) {
  if (bucket.size() < 3 || bucket.size() > 63 || bucket.front() == '-' || bucket.back() == '-') return false;
  for (char c : bucket) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

EnvLookup process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::string endpoint_env_name(std::string_view service_id) {
  std::string name = "AWS_ENDPOINT_URL_";
  for (char c : service_id) {
    if (c == ' ') {
      name.push_back('_');
    } else {
      // Upper-cases ASCII letters by subtracting 32, so "Secrets Manager" gives
      // AWS_ENDPOINT_URL_SECRETS_MANAGER; digits and other characters pass unchanged.
      name.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c);
    }
  }
  return name;
}

Outcome<Endpoint> resolve_endpoint(const ServiceEndpointInfo& service, const std::string& region,
                                   const EnvLookup& env) {
  // The region is validated before overrides are read, so a malformed region fails even when an
  // endpoint override is set.
  if (!region.empty() && !is_region_name(region)) {
    return client_error("'" + region + "' is not a region name");
  }
  if (auto configured = configured_endpoint(service, region, env)) {
    if (!configured->url.starts_with("http://") && !configured->url.starts_with("https://")) {
      return client_error("the configured endpoint of " + service.service_id + " is not an http(s) URL");
    }
    return *configured;
  }
  if (region.empty()) {
    // STS keeps its global endpoint for callers that name no region, as the SDKs do.
    if (service.name == "sts") return Endpoint{"https://sts.amazonaws.com", "us-east-1", false};
    if (!is_global(service.name)) return client_error("no region given for " + service.service_id);
    return standard_endpoint(service, "us-east-1");
  }
  return standard_endpoint(service, region);
}

std::string s3_bucket_address(const Endpoint& endpoint, const std::string& bucket, HttpRequest& request) {
  const std::string prefix = "/" + uri_encode(bucket);
  // Overridden endpoints, non-DNS bucket names and paths not starting with "/<bucket>" all keep
  // the path-style URL.
  if (endpoint.overridden || !is_dns_bucket(bucket) || !request.path.starts_with(prefix)) return endpoint.url;
  std::string rest = request.path.substr(prefix.size());
  if (!rest.empty() && rest.front() != '/') return endpoint.url;  // another bucket sharing the prefix
  request.path = rest.empty() ? "/" : rest;
  std::size_t scheme_end = endpoint.url.find("://") + 3;
  return endpoint.url.substr(0, scheme_end) + bucket + "." + endpoint.url.substr(scheme_end);
}

std::string host_of(std::string_view base_url) {
  std::size_t start = base_url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  std::string_view host = base_url.substr(start);
  host = host.substr(0, host.find('/'));
  if (base_url.starts_with("https://") && host.ends_with(":443")) host.remove_suffix(4);
  if (base_url.starts_with("http://") && host.ends_with(":80")) host.remove_suffix(3);
  return std::string(host);
}

}  // namespace aws
