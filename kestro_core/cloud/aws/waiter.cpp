/*
 * Polls one operation through ServiceClient::invoke and classifies each result with the waiter's
 * acceptors from the service model. matches() interprets a single acceptor against either a
 * success or an error. wait_until repeats the call with a fixed delay until an acceptor reports
 * success or failure, an unmatched error appears, or the attempt limit is reached.
 */
#include "kestro_core/cloud/aws/waiter.h"

#include <thread>

#include "kestro_core/cloud/aws/json_path.h"
#include "kestro_core/cloud/aws/protocol/service_model.h"

namespace aws {
namespace {

AwsError waiter_error(ErrorKind kind, std::string code, std::string message) {
  AwsError error;
  error.kind = kind;
  error.code = std::move(code);
  error.message = std::move(message);
  return error;
}

bool matches(const Json& acceptor, const Outcome<Response>& result) {
  const std::string matcher = acceptor.value("matcher", "");
  const Json& expected = acceptor.contains("expected") ? acceptor["expected"] : Json();
  if (matcher == "status") {
    // A status matcher reads the HTTP status from errors as well as from successes.
    int status = result.ok() ? result.value().http_status : result.error().http_status;
    return expected.is_number_integer() && status == expected.get<int>();
  }
  if (matcher == "error") {
    // With a boolean expected value, true matches any error and false matches a success.
    if (expected.is_boolean()) return expected.get<bool>() != result.ok();
    return !result.ok() && expected.is_string() && result.error().code == expected.get<std::string>();
  }
  if (!result.ok()) return false;
  Json found = json_search(acceptor.value("argument", ""), result.value().output);
  // "path" compares the whole search result with expected. The array matchers below need a
  // non-empty array.
  if (matcher == "path") return found == expected;
  if (!found.is_array() || found.empty()) return false;
  bool all = true, any = false;
  for (const Json& value : found) {
    all = all && value == expected;
    any = any || value == expected;
  }
  // An unknown matcher name yields false.
  return matcher == "pathAll" ? all : matcher == "pathAny" && any;
}

}  // namespace

Outcome<Json> wait_until(const ServiceClient& client, const std::string& waiter_name, const Json& input,
                         const WaiterOptions& options) {
  const Json* waiter = client.model().waiter(waiter_name);
  if (waiter == nullptr) {
    return waiter_error(ErrorKind::kClient, "UnknownWaiter",
                        client.service_name() + " has no waiter " + waiter_name);
  }
  const std::string operation = waiter->value("operation", "");
  // The model gives its delay in seconds (default 15), and that value becomes the milliseconds
  // that sleep receives.
  const auto delay = options.delay.value_or(std::chrono::seconds(waiter->value("delay", 15)));
  const int max_attempts = options.max_attempts.value_or(waiter->value("maxAttempts", 40));
  std::function<void(std::chrono::milliseconds)> sleep = options.sleep;
  if (!sleep) sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  for (int attempt = 1;; ++attempt) {
    auto result = client.invoke(operation, input);
    std::string state;
    const Json* met = nullptr;
    // Acceptors are tried in model order and the first match decides. A "retry" state or no match
    // leaves the loop going.
    for (const Json& acceptor : waiter->value("acceptors", Json::array())) {
      if (matches(acceptor, result)) {
        state = acceptor.value("state", "");
        met = &acceptor;
        break;
      }
    }
    // When an error or status acceptor reports success on a failed call, the result is a null
    // Json.
    if (state == "success") return result.ok() ? std::move(result.value().output) : Json();
    if (state == "failure") {
      return waiter_error(ErrorKind::kWaiter, "WaiterFailure",
                          waiter_name + " met a failure state (" + met->dump() + ")" +
                              (result.ok() ? "" : ": " + result.error().to_string()));
    }
    // Only an error that no acceptor matched ends the wait here. An error matched by a retry
    // acceptor keeps polling.
    if (state.empty() && !result.ok()) return result.error();
    // The check comes before the sleep. With maxAttempts 40 there are 40 calls and 39 sleeps, and
    // a limit of 0 or less still makes one call.
    if (attempt >= max_attempts) {
      return waiter_error(ErrorKind::kWaiter, "WaiterTimeout",
                          waiter_name + " gave up after " + std::to_string(attempt) + " attempts");
    }
    sleep(delay);
  }
}

}  // namespace aws
