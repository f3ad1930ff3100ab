// One AWS request from signing to a read reply, with the standard retry mode around it: sign with the
// current credentials, send, read the reply, and on a retryable failure wait (capped exponential
// backoff with jitter) and go again, up to the attempt limit and while the retry quota lasts.
//
// A reply that says the request's time is off (RequestTimeTooSkewed and its kin) is retried once at
// once, signed with the service's clock taken from the reply's Date header; the correction is kept
// for later requests of the same sender. What a reply means (output or error) is left to the
// `ReplyReader` the caller passes: the protocol layer in the service clients, a plain function in tests.
//
// Every failure is a value; `attempts` on the result and on the error says how many attempts ran.
// Thread-safety: the quota and the clock correction are shared and locked; the transport serializes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "kestro_core/cloud/aws/credentials.h"
#include "kestro_core/cloud/aws/http_transport.h"
#include "kestro_core/cloud/aws/retry_policy.h"
#include "kestro_core/cloud/aws/sigv4_signer.h"

namespace aws {

using Json = nlohmann::ordered_json;

// The output of a 2xx reply, or the error a reply carries (kService, kParse).
using ReplyReader = std::function<Outcome<Json>(const HttpResponse& reply)>;

struct Response {
  Json output;
  int attempts = 1;
  int http_status = 0;
  std::string request_id;
};

// What the sender needs from the outside world; every member has a real default.
struct SenderHooks {
  std::function<void(std::chrono::milliseconds)> sleep;  // waits between attempts
  std::function<double()> random;                        // uniform in [0, 1), for the jitter
  std::function<SystemTime()> clock;                     // the signing time
};

struct SenderConfig {
  RetryOptions retry;
  RequestTimeouts timeouts;
  SenderHooks hooks;
};

class RequestSender {
 public:
  RequestSender(std::shared_ptr<HttpTransport> transport, std::shared_ptr<CredentialsProvider> credentials,
                SenderConfig config = {}, std::shared_ptr<RetryQuota> quota = nullptr);

  // Sends `request` (without Authorization; Host is added from `base_url`) to `base_url`.
  // Success: the reader's output with the attempt count, HTTP status and request id.
  // Failure: the last attempt's error (its `attempts` set; the message says how many were made when
  // more than one), or a kCredentials error when no credentials could be had (nothing sent).
  Outcome<Response> send(const std::string& base_url, const HttpRequest& request,
                         const SigningOptions& signing, const ReplyReader& read);

  std::shared_ptr<RetryQuota> quota() const { return quota_; }

 private:
  bool correct_clock(const HttpResponse& reply, SystemTime local_now);

  std::shared_ptr<HttpTransport> transport_;
  std::shared_ptr<CredentialsProvider> credentials_;
  SenderConfig config_;
  std::shared_ptr<RetryQuota> quota_;
  std::shared_ptr<std::atomic<long long>> skew_seconds_;  // service clock minus ours
};

}  // namespace aws
