/*
 * Reads instance metadata with a fresh IMDSv2 client and curl transport on every call, and derives
 * EC2 detection from whether the metadata root answers.
 */
#include "kestro_core/cloud/ec2_metadata.h"

#include "kestro_core/cloud/aws/instance_metadata.h"

namespace kestro {

std::optional<std::string> get_ec2_metadata(const std::string& metadata_path) {
  using std::chrono::milliseconds;
  aws::InstanceMetadataOptions options;
  // Short timeouts on the token step keep detection quick off EC2, where the token request does
  // not get through.
  options.token_timeouts = {milliseconds(100), milliseconds(200)};
  options.get_timeouts = {milliseconds(2000), milliseconds(2000)};
  options.token_ttl_seconds = IMDS_TOKEN_TTL_SECONDS;
  aws::InstanceMetadataClient client(aws::make_curl_transport(), aws::metadata_endpoint(), options);
  auto body = client.get("meta-data/" + metadata_path);
  // Every client error becomes an absent value, so the caller cannot tell a non-200 status from a
  // transport failure.
  if (!body.ok()) return std::nullopt;
  return std::move(body.value());
}

// The empty path asks for the meta-data root.
bool is_running_on_ec2() { return get_ec2_metadata("").has_value(); }

std::string detect_cloud_env() { return is_running_on_ec2() ? "aws" : ""; }

}  // namespace kestro
