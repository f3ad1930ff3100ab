// The SDKs' "standard" retry mode: which failures are worth another attempt, how long to wait before
// it, and a quota that stops a client from hammering a service that keeps failing.
//
//   retried:     transport errors (no complete reply); HTTP 500, 502, 503, 504; throttling codes
//                (Throttling, ThrottlingException, RequestLimitExceeded, SlowDown, ...) and transient
//                codes (RequestTimeout, PriorRequestNotComplete, ...), whatever their status;
//   not retried: every other error (a bad request, a missing resource, a denied call, an unreadable
//                2xx reply) - they would fail the same way again;
//   backoff:     random(0, 1) * min(base * 2^(attempt - 1), max_backoff), base 1 s, cap 20 s;
//   quota:       500 tokens; a retry costs 5 (10 after a time-out); a success gives back what its
//                retries cost, or 1 when it needed none. An empty quota stops retrying.
//
// RetryQuota is thread-safe; the rest are pure functions.
#pragma once

#include <chrono>
#include <mutex>

#include "kestro_core/cloud/aws/aws_error.h"

namespace aws {

struct RetryOptions {
  int max_attempts = 3;  // first attempt included
  std::chrono::milliseconds base_delay{1000};
  std::chrono::milliseconds max_backoff{20000};
};

bool is_throttling_error(const AwsError& error);
bool is_retryable_error(const AwsError& error);

// Errors that say the request's time is off (the signature is dated too far from the service's clock).
bool is_clock_skew_error(const AwsError& error);

// The wait before attempt `attempt + 1`, for a `random` value in [0, 1).
std::chrono::milliseconds backoff_delay(const RetryOptions& options, int attempt, double random);

class RetryQuota {
 public:
  static constexpr int kInitial = 500;
  static constexpr int kRetryCost = 5;
  static constexpr int kTimeoutCost = 10;

  // Takes the cost of one retry after `error`; false (nothing taken) when the quota can't pay it.
  bool acquire(const AwsError& error, int& cost);
  // A call succeeded: give back `cost` of its retries, or 1 when it needed none.
  void release(int cost);
  int available() const;

 private:
  mutable std::mutex mutex_;
  int available_ = kInitial;
};

}  // namespace aws
