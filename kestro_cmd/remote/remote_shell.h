// sshell: an interactive shell on the jump server, the single master or a chosen master, handed to
// the system's OpenSSH client run as a child process on the current terminal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kestro_cmd/remote/ssh_target.h"

namespace kestro {

// The ssh child's argument vector, each element exactly as the client receives it (the option letter
// and its value share one element where shown): to `target` itself, or with "-J {user}@{host}" to
// `destination` behind it.
std::vector<std::string> sshell_command(const SshTarget& target,
                                        const std::optional<std::string>& destination);

}  // namespace kestro
