// The SSH target of sshell, sbatch and sftp: the command line and the local stack registry turned into
// the host, key, user and port to connect to. Reads the registry file; prints only the invalid-port
// warning. Not thread-safe (it prints).
#pragma once

#include <string>

#include "kestro_core/command/commands.h"
#include "kestro_core/command/result.h"

namespace kestro {

inline constexpr long long DEFAULT_SSH_PORT = 22;
inline constexpr char DEFAULT_SSH_USER[] = "ubuntu";

// SSH target record.
struct SshTarget {
  std::string host;
  std::string key;  // path of the private key file
  std::string user = DEFAULT_SSH_USER;
  long long port = DEFAULT_SSH_PORT;  // not range-checked here; the connection rejects what can't be used
};

// Reads --stack-id (its registry entry gives the default host and key), --host,
// --ssh-private-key-path, --user and --port.
// Success: the record. Failure: one of
//   "[x] The stack: {stack_id} is not active currently."
//   "[x] No host to connect. Expected: --host HOST_NAME_OR_ADDR."
//   "[x] No private key path. Expect: --ssh-private-key-path KEY_PATH."
// A registry entry without a status is ignored as a whole; a stored key path that is null (a stack
// created without one) counts as absent, as does an empty --host or key path value. A --port that is
// not a whole number prints a warning and leaves 22.
Result<SshTarget> get_ssh_params(const ArgList& arg_list);

}  // namespace kestro
