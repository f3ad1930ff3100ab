/*
 * Sends one signed request, retrying it under the standard policy until the reply reader accepts
 * the reply or retrying stops. Each attempt gets fresh credentials, signs a new copy of the
 * request at the local clock plus a stored skew, and hands the reply to the caller's reader.
 * Failures feed three mechanisms: a single immediate retry after a clock-skew error, the shared
 * RetryQuota, and backoff waits through the hooks. The skew correction and the quota sit behind
 * shared pointers, so copies of a sender share them.
 */
#include "kestro_core/cloud/aws/request_sender.h"

#include <random>
#include <thread>

#include "kestro_core/cloud/aws/endpoints.h"
#include "kestro_core/cloud/aws/iso8601.h"

namespace aws {
namespace {

// The service's clock may drift this far from ours before a skew error is taken as the reason.
constexpr std::chrono::minutes kSkewTolerance{4};

SenderHooks with_defaults(SenderHooks hooks) {
  // The default sleep blocks the calling thread for the whole backoff.
  if (!hooks.sleep) hooks.sleep = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };
  if (!hooks.random) {
    hooks.random = [] {
      // Each thread has its own engine, seeded once from random_device, so concurrent senders
      // never share generator state.
      thread_local std::mt19937_64 engine{std::random_device{}()};
      return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
    };
  }
  if (!hooks.clock) hooks.clock = [] { return std::chrono::system_clock::now(); };
  return hooks;
}

std::string request_id_of(const HttpResponse& reply) {
  // The first non-empty value among these names is used; a reply with none of them gives an empty
  // id.
  for (const char* name : {"x-amzn-RequestId", "x-amz-request-id", "x-amzn-requestid"}) {
    std::string_view value = find_header(reply.headers, name);
    if (!value.empty()) return std::string(value);
  }
  return {};
}

}  // namespace

RequestSender::RequestSender(std::shared_ptr<HttpTransport> transport,
                             std::shared_ptr<CredentialsProvider> credentials, SenderConfig config,
                             std::shared_ptr<RetryQuota> quota)
    : transport_(std::move(transport)),
      credentials_(std::move(credentials)),
      config_(std::move(config)),
      quota_(quota ? std::move(quota) : std::make_shared<RetryQuota>()),
      skew_seconds_(std::make_shared<std::atomic<long long>>(0)) {
  config_.hooks = with_defaults(std::move(config_.hooks));
}

bool RequestSender::correct_clock(const HttpResponse& reply, SystemTime local_now) {
  // Returns false without a parsable Date header, or when the clocks differ by less than the
  // tolerance.
  auto server_time = parse_http_date(find_header(reply.headers, "Date"));
  if (!server_time) return false;
  // Truncated to whole seconds: a Date ten minutes ahead of local_now stores 600, and later
  // signing times add 600 s.
  auto skew = std::chrono::duration_cast<std::chrono::seconds>(*server_time - local_now);
  if (std::chrono::abs(skew) < kSkewTolerance) return false;
  skew_seconds_->store(skew.count());
  return true;
}

Outcome<Response> RequestSender::send(const std::string& base_url, const HttpRequest& request,
                                      const SigningOptions& signing, const ReplyReader& read) {
  // A configured limit of 0 or below still allows one attempt.
  const int max_attempts = std::max(1, config_.retry.max_attempts);
  int retry_cost = 0;
  bool clock_corrected = false;
  for (int attempt = 1;; ++attempt) {
    // Credentials are fetched again on each attempt so that refreshed ones are used; failing to
    // get them ends the call without a retry.
    auto credentials = credentials_->credentials();
    if (!credentials.ok()) {
      credentials.error().attempts = attempt;
      return credentials.error();
    }
    // Each attempt signs a fresh copy, so headers from an earlier signature never carry over.
    HttpRequest signed_request = request;
    set_header(signed_request.headers, "Host", host_of(base_url));
    const SystemTime local_now = config_.hooks.clock();
    sign_request(signed_request, credentials.value(), signing,
                 local_now + std::chrono::seconds(skew_seconds_->load()));
    auto reply = transport_->send(base_url, signed_request, config_.timeouts);
    AwsError error;
    if (reply.ok()) {
      auto output = read(reply.value());
      if (output.ok()) {
        // A retry_cost of 0 still returns one token to the quota (see RetryQuota::release).
        quota_->release(retry_cost);
        return Response{std::move(output.value()), attempt, reply.value().status,
                        request_id_of(reply.value())};
      }
      error = std::move(output.error());
      // Status and request id are filled in only when the reader left them unset.
      if (error.http_status == 0) error.http_status = reply.value().status;
      if (error.request_id.empty()) error.request_id = request_id_of(reply.value());
      // The skew retry happens at most once per send and only if an attempt remains. It also needs
      // the Date header to show at least four minutes of drift. It skips the quota and the
      // backoff, but still uses up an attempt.
      if (is_clock_skew_error(error) && !clock_corrected && attempt < max_attempts &&
          correct_clock(reply.value(), local_now)) {
        clock_corrected = true;
        continue;
      }
    } else {
      error = std::move(reply.error());
    }
    error.attempts = attempt;
    // acquire adds each retry's price to retry_cost, and a success later gives that total back.
    if (!is_retryable_error(error) || attempt >= max_attempts || !quota_->acquire(error, retry_cost)) {
      if (attempt > 1) error.message += " (gave up after " + std::to_string(attempt) + " attempts)";
      return error;
    }
    // The wait is jittered by the random hook, so backoff_delay returns anything from 0 up to the
    // ceiling.
    config_.hooks.sleep(backoff_delay(config_.retry, attempt, config_.hooks.random()));
  }
}

}  // namespace aws
