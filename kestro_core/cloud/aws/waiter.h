// Waiters, driven by the service model's waiters-2.json entry: poll an operation with a fixed delay
// until one of the waiter's acceptors says success or failure, or the attempts run out. Acceptors are
// tried in order; matchers "path", "pathAll", "pathAny" (on the output), "status" (the HTTP status,
// errors included) and "error" (an error code, or true/false for any error / none). A call failure that
// no acceptor expects ends the wait with that error.
//
//   wait_until(ec2, "InstanceRunning", {{"InstanceIds", {"i-0abc"}}});
//
// Thread-safety: as the client. The sleep between polls is injectable for tests.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "kestro_core/cloud/aws/service_client.h"

namespace aws {

struct WaiterOptions {
  std::optional<std::chrono::milliseconds> delay;        // the model's delay when absent
  std::optional<int> max_attempts;                       // the model's maxAttempts when absent
  std::function<void(std::chrono::milliseconds)> sleep;  // std::this_thread::sleep_for when empty
};

// Success: the output of the call that met the success state (null when an error or a status met it).
// Failure: kWaiter with code "WaiterFailure" (a failure state met: the message names the acceptor) or
// "WaiterTimeout" (attempts exhausted); kClient "UnknownWaiter"; otherwise the unexpected call error.
Outcome<Json> wait_until(const ServiceClient& client, const std::string& waiter_name, const Json& input,
                         const WaiterOptions& options = {});

}  // namespace aws
