/*
 * Reads the instance metadata service with IMDSv2 sessions. metadata_endpoint derives the base URL
 * from the environment, where absent means disabled. get checks disabled(), PUTs for a token, then
 * GETs the path carrying that token. Both requests go through fetch, which turns any non-200
 * status into a kService error, so every successful get costs two requests.
 */
#include "kestro_core/cloud/aws/instance_metadata.h"

namespace aws {
namespace {

bool is_true(const std::optional<std::string>& value) {
  if (!value) return false;
  std::string lower = *value;
  // Compares without regard to case, so "TRUE" or "True" also disables the service, unlike
  // AWS_IGNORE_CONFIGURED_ENDPOINT_URLS, which needs the exact "true".
  for (char& c : lower) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
  return lower == "true";
}

}  // namespace

std::optional<std::string> metadata_endpoint(const EnvLookup& env) {
  if (is_true(env("AWS_EC2_METADATA_DISABLED"))) return std::nullopt;
  std::string endpoint = kDefaultMetadataEndpoint;
  if (auto configured = env("AWS_EC2_METADATA_SERVICE_ENDPOINT"); configured && !configured->empty()) {
    endpoint = *configured;
  }
  while (endpoint.size() > 1 && endpoint.back() == '/') endpoint.pop_back();
  return endpoint;
}

InstanceMetadataClient::InstanceMetadataClient(std::shared_ptr<HttpTransport> transport,
                                               std::optional<std::string> endpoint,
                                               InstanceMetadataOptions options)
    : transport_(std::move(transport)), endpoint_(std::move(endpoint)), options_(std::move(options)) {}

Outcome<std::string> InstanceMetadataClient::fetch(const HttpRequest& request,
                                                   const RequestTimeouts& timeouts) {
  // Dereferences endpoint_ without checking it; get tests disabled() first, so fetch must only be
  // reached behind that test.
  auto reply = transport_->send(*endpoint_, request, timeouts);
  if (!reply.ok()) return reply.error();
  if (reply.value().status != 200) {
    AwsError error;
    error.kind = ErrorKind::kService;
    error.code = "MetadataError";
    error.http_status = reply.value().status;
    error.message = "the instance metadata service answered " + request.method + " " + request.path +
                    " with HTTP " + std::to_string(reply.value().status);
    return error;
  }
  return std::move(reply.value().body);
}

Outcome<std::string> InstanceMetadataClient::get(const std::string& path) {
  if (disabled()) {
    AwsError error;
    error.kind = ErrorKind::kClient;
    error.code = "MetadataDisabled";
    error.message = "the instance metadata service is disabled (AWS_EC2_METADATA_DISABLED)";
    return error;
  }
  HttpRequest token_request{"PUT",
                            "/latest/api/token",
                            {},
                            {{"X-aws-ec2-metadata-token-ttl-seconds", options_.token_ttl_seconds}},
                            ""};
  auto token = fetch(token_request, options_.token_timeouts);
  // A failed token request ends the call before the GET is sent and returns the token step's own
  // error.
  if (!token.ok()) return token.error();
  HttpRequest request{"GET", "/latest/" + path, {}, {{"X-aws-ec2-metadata-token", token.value()}}, ""};
  return fetch(request, options_.get_timeouts);
}

}  // namespace aws
