// kestro-cmd: one command per invocation. Core commands run through the dispatcher and the process
// exits with the record's status code; sshell, sbatch and sftp run here and exit 0 or 1.
#include <exception>
#include <iostream>

#include "kestro_cmd/args_prep.h"
#include "kestro_cmd/remote_access.h"
#include "kestro_core/command/kestro_core_api.h"
#include "kestro_core/command/output.h"

int main(int argc, char** argv) {
  using namespace kestro;
  const ArgList command_line(argv, argv + argc);
  try {
    auto [outcome, args] = args_prep(command_line);
    switch (outcome) {
      case PrepOutcome::kNoCommand:
        print_line("[x] Too few args. Please see the help info by ./kestro-cmd help");
        return 1;
      case PrepOutcome::kRemoteAccess: {
        const std::string& command = (*args)[1];
        const bool done = command == "sshell"   ? ssh_interactive(*args)
                          : command == "sbatch" ? ssh_batch_exec(*args)
                                                : sftp_transfer(*args);
        return done ? 0 : 1;
      }
      case PrepOutcome::kCore:
        return kestro_core_api(*args).status_code;
    }
  } catch (const std::exception& error) {
    // Only an unexpected fault gets here; the lock entry of the command, if any, expires by time.
    std::cerr << "kestro-cmd: unexpected error: " << error.what() << std::endl;
  }
  return 1;
}
