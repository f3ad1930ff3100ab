// Which credentials does a cloud command use, and does the session built from them work?
//
// `precheck_cloud` decides between a stored credential (--key-name, which always wins) and the
// instance role (--use-role, only on an EC2 instance whose role passes the permission test).
// `build_aws_session` turns its result into an AWS session; `verify_aws_session` proves the session
// by asking STS who it is. Nothing here prints a secret. Single-threaded use (prints progress).
#pragma once

#include <optional>
#include <string>

#include "kestro_core/cloud/aws/session.h"
#include "kestro_core/command/commands.h"
#include "kestro_core/command/result.h"
#include "kestro_core/state/credentials.h"

namespace kestro {

// The cloud precheck result: status "succeeded" or "failed", reason "key" (stored credential) or
// "role" (instance role). `msg` is the failure message, or "aws" for a role success. On a key success
// the key name and the loaded credential are in `key_name` and `key` (kept out of `msg`, so that the
// result never carries a secret in a printable field).
struct CloudPrecheckResult {
  std::string status;
  std::string reason;
  std::string msg;
  std::string key_name;
  LoadedKey key;

  bool succeeded() const { return status == "succeeded"; }
  // The vendor of a success: the loaded key's, or msg for the role.
  std::string vendor() const { return reason == "key" ? key.vendor : msg; }
};

// Runs the environment detection every time, then decides as described above. Failure messages:
// "[x] Key name not provided. Expected: --key-name KEY_NAME.", "[x] Assume role and policy check
// failed.", or the credential loader's message.
CloudPrecheckResult precheck_cloud(const ArgList& arg_list);

// A session for a successful precheck of vendor "aws": on the loaded key pair (no region), or on the
// default credential resolution (the instance role). Absent for any other vendor.
std::optional<aws::Session> build_aws_session(const CloudPrecheckResult& precheck);

// STS GetCallerIdentity through the session, then the expiry of its credentials.
// Failure: "[x] Failed to verify the session. Error: {error}", with "credential expired" as the error
// when the credentials carry an expiry time in the past.
Status verify_aws_session(const aws::Session& session);

}  // namespace kestro
