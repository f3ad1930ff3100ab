// ssh_interactive (sshell). The child gets an argument vector, never a shell command line, so no host,
// user or key value can add commands or options.
#include "kestro_cmd/remote/remote_shell.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include "kestro_cmd/remote/child_process.h"
#include "kestro_cmd/remote/interrupt.h"
#include "kestro_cmd/remote/master_selection.h"
#include "kestro_cmd/remote_access.h"
#include "kestro_core/command/output.h"

namespace kestro {

std::vector<std::string> sshell_command(const SshTarget& target,
                                        const std::optional<std::string>& destination) {
  std::vector<std::string> command = {"ssh",
                                      "-o identitiesonly=yes",
                                      "-o identityagent=none",
                                      "-i",
                                      target.key,
                                      "-p " + std::to_string(target.port)};
  if (destination) {
    command.push_back("-J " + target.user + "@" + target.host);
    command.push_back(target.user + "@" + *destination);
  } else {
    command.push_back(target.user + "@" + target.host);
  }
  return command;
}

namespace {

bool cancelled() {
  print_line("[x] SSH connection canceled by ControlC.");
  return false;
}

bool run_interactive(const std::vector<std::string>& command) {
  const Spawned child = spawn_program(command);
  if (child.error == ENOENT) {
    print_line("[x] The ssh command is absent. Please install OpenSSH client.");
    return false;
  }
  if (child.error != 0) {
    print_line(std::string("[x] Unexpected/Unhandled error: ") + std::strerror(child.error));
    return false;
  }
  const int status = wait_program(child.pid);
  if (InterruptScope::interrupted()) return cancelled();
  return status == 0;
}

}  // namespace

bool ssh_interactive(const ArgList& arg_list) {
  // Ctrl-C reaches the ssh child first (same process group); this process only notes it, waits for
  // the child, and reports the cancel.
  InterruptScope interrupt_scope;
  try {
    auto target = get_ssh_params(arg_list);
    if (!target) {
      print_line(target.message());
      return false;
    }
    auto destination = resolve_destination(arg_list, target.value(), SSHELL_LINES);
    if (InterruptScope::interrupted()) return cancelled();
    if (!destination) {
      print_line(destination.message());
      return false;
    }
    return run_interactive(sshell_command(target.value(), destination.value()));
  } catch (const std::exception& error) {
    print_line(std::string("[x] Unexpected/Unhandled error: ") + error.what());
    return false;
  }
}

}  // namespace kestro
