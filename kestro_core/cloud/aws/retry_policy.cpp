/*
 * Classifies AwsError values for the retry loop and prices retries. Error codes are checked by
 * exact, case-sensitive lookup in fixed tables, and a service error can also qualify by HTTP
 * status. backoff_delay computes a capped, jittered wait. RetryQuota is a token bucket guarded by
 * a mutex: acquire takes tokens for each retry, and release returns them after a success.
 */
#include "kestro_core/cloud/aws/retry_policy.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace aws {
namespace {

// A linear search is enough for tables of this size.
template <std::size_t N>
bool contains(const std::string_view (&codes)[N], std::string_view code) {
  return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

}  // namespace

bool is_throttling_error(const AwsError& error) {
  static constexpr std::string_view kCodes[] = {"Throttling",
                                                "ThrottlingException",
                                                "ThrottledException",
                                                "RequestThrottledException",
                                                "TooManyRequestsException",
                                                "ProvisionedThroughputExceededException",
                                                "TransactionInProgressException",
                                                "RequestLimitExceeded",
                                                "BandwidthLimitExceeded",
                                                "LimitExceededException",
                                                "RequestThrottled",
                                                "SlowDown",
                                                "PriorRequestNotComplete",
                                                "EC2ThrottledException"};
  // Only service errors count; transport and client errors are never throttling, whatever their
  // code.
  return error.kind == ErrorKind::kService && contains(kCodes, error.code);
}

bool is_retryable_error(const AwsError& error) {
  static constexpr std::string_view kTransientCodes[] = {"RequestTimeout", "RequestTimeoutException",
                                                         "PriorRequestNotComplete", "InternalError",
                                                         "ServiceUnavailable"};
  // Transport errors always qualify; service errors qualify by code or by a 500, 502, 503 or 504
  // status; every other kind never does.
  switch (error.kind) {
    case ErrorKind::kTransport:
      return true;
    case ErrorKind::kService:
      return is_throttling_error(error) || contains(kTransientCodes, error.code) ||
             error.http_status == 500 || error.http_status == 502 || error.http_status == 503 ||
             error.http_status == 504;
    default:
      return false;
  }
}

bool is_clock_skew_error(const AwsError& error) {
  static constexpr std::string_view kCodes[] = {"RequestTimeTooSkewed",  "RequestExpired",
                                                "RequestInTheFuture",    "InvalidSignatureException",
                                                "SignatureDoesNotMatch", "AuthFailure"};
  // Signature codes are included; the sender still retries them only when the reply's Date shows
  // at least four minutes of drift.
  return error.kind == ErrorKind::kService && contains(kCodes, error.code);
}

std::chrono::milliseconds backoff_delay(const RetryOptions& options, int attempt, double random) {
  // The exponent has a floor of 0, so attempts of 1 or less use the base delay. With base 1000 ms
  // and attempt 3, the ceiling is 4000 ms.
  double ceiling = static_cast<double>(options.base_delay.count()) * std::pow(2.0, std::max(0, attempt - 1));
  // At attempt 6 the ceiling would be 32000 ms, so the 20000 ms cap applies.
  ceiling = std::min(ceiling, static_cast<double>(options.max_backoff.count()));
  // Truncated to whole milliseconds: random 0.5 with a 4000 ms ceiling waits 2000 ms.
  return std::chrono::milliseconds(static_cast<long long>(random * ceiling));
}

bool RetryQuota::acquire(const AwsError& error, int& cost) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only transport errors whose code contains "Timeout" pay the higher price.
  bool timed_out = error.kind == ErrorKind::kTransport && error.code.find("Timeout") != std::string::npos;
  int price = timed_out ? kTimeoutCost : kRetryCost;
  // When the quota cannot pay, nothing is deducted and `cost` is left unchanged.
  if (available_ < price) return false;
  available_ -= price;
  // `cost` builds up across the retries of one call.
  cost += price;
  return true;
}

void RetryQuota::release(int cost) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Capped at kInitial, so successes never raise the quota above 500.
  available_ = std::min(kInitial, available_ + (cost > 0 ? cost : 1));
}

int RetryQuota::available() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return available_;
}

}  // namespace aws
