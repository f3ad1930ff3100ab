// Signature Version 4: takes a request, credentials and the signing time, and adds the headers that
// authenticate it (X-Amz-Date, X-Amz-Security-Token, x-amz-content-sha256 for S3, Authorization).
// No clock, no I/O: the caller passes the time, which keeps signing reproducible in tests.
// Pure functions; thread-safe.
#pragma once

#include <string>

#include "kestro_core/cloud/aws/credentials.h"
#include "kestro_core/cloud/aws/http_types.h"

namespace aws {

struct SigningOptions {
  std::string region;   // credential scope region ("us-east-1")
  std::string service;  // signing name ("ec2", "s3", "pricing")
  // S3 rules: the path is signed exactly as sent (no dot-segment removal, no second encoding) and the
  // payload hash travels in x-amz-content-sha256.
  bool s3 = false;
  // With `s3`, sign "UNSIGNED-PAYLOAD" instead of the body's hash (what the SDKs do over HTTPS).
  bool unsigned_payload = false;
};

// The intermediate texts, for tests and for diagnosing a signature mismatch. Holds no secret.
struct SigningDetails {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signature;
  std::string authorization;
};

// Signs `request` in place. It must carry a Host header. Existing X-Amz-Date, X-Amz-Security-Token,
// x-amz-content-sha256 and Authorization headers are replaced. Every other header is signed except
// those that proxies and the transport may change (User-Agent, Expect, Content-Length,
// Transfer-Encoding, X-Amzn-Trace-Id).
SigningDetails sign_request(HttpRequest& request, const Credentials& credentials,
                            const SigningOptions& options, SystemTime now);

// "20150830T123600Z"
std::string amz_date(SystemTime time);

}  // namespace aws
