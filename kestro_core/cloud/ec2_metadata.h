// The EC2 environment as the instance metadata service (IMDSv2) shows it. Each call is self-contained:
// a token request (0.1 s to connect, 0.1 s for the reply), then one GET with that token (2 s); no token
// is kept between calls. The service is found through AWS_EC2_METADATA_SERVICE_ENDPOINT (default: its
// link-local address) and switched off by AWS_EC2_METADATA_DISABLED=true.
// Thread-safe.
#pragma once

#include <optional>
#include <string>

namespace kestro {

inline constexpr char IMDS_TOKEN_TTL_SECONDS[] = "21600";

// The body of /latest/meta-data/{metadata_path} ("" for the root, "iam/security-credentials/",
// "placement/region"), or absent on any status other than 200 and on any HTTP failure.
std::optional<std::string> get_ec2_metadata(const std::string& metadata_path = "");

// True when the metadata root answers.
bool is_running_on_ec2();

// "aws" on an EC2 instance, otherwise "".
std::string detect_cloud_env();

}  // namespace kestro
