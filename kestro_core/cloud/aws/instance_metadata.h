// The EC2 instance metadata service, version 2: a session token from PUT /latest/api/token, then GETs
// that carry it. Used for the instance role's credentials and by the environment detection.
//
// The service's base URL is AWS_EC2_METADATA_SERVICE_ENDPOINT when set, else the link-local
// "http://169.254.169.254"; AWS_EC2_METADATA_DISABLED=true switches the service off entirely (every
// call fails at once, nothing is sent). The client holds no token between calls: each `get` asks for a
// fresh one, so nothing goes stale. Thread-safe as far as its transport is.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kestro_core/cloud/aws/endpoints.h"
#include "kestro_core/cloud/aws/http_transport.h"

namespace aws {

inline constexpr char kDefaultMetadataEndpoint[] = "http://169.254.169.254";

struct InstanceMetadataOptions {
  RequestTimeouts token_timeouts{std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)};
  RequestTimeouts get_timeouts{std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)};
  std::string token_ttl_seconds = "21600";
};

// The base URL from the environment, or absent when the service is disabled.
std::optional<std::string> metadata_endpoint(const EnvLookup& env = process_environment());

class InstanceMetadataClient {
 public:
  // `endpoint` absent: the disabled client.
  InstanceMetadataClient(std::shared_ptr<HttpTransport> transport, std::optional<std::string> endpoint,
                         InstanceMetadataOptions options = {});

  // The body of GET /latest/<path> ("meta-data/placement/region"), fetched with a fresh token.
  // Failure: ErrorKind::kTransport when the service can't be reached or times out; kService with the
  // HTTP status when the token or the GET is answered with anything but 200 (code "MetadataError");
  // kClient with code "MetadataDisabled" when the service is switched off.
  Outcome<std::string> get(const std::string& path);

  bool disabled() const { return !endpoint_.has_value(); }

 private:
  Outcome<std::string> fetch(const HttpRequest& request, const RequestTimeouts& timeouts);

  std::shared_ptr<HttpTransport> transport_;
  std::optional<std::string> endpoint_;
  InstanceMetadataOptions options_;
};

}  // namespace aws
