// Stand-ins used while the remote-access library is not part of the build.
#include "kestro_cmd/remote_access.h"
#include "kestro_core/command/output.h"

namespace kestro {
namespace {

bool unavailable(const char* command) {
  print_line(std::string("[x] The command ") + command + " is not available in this build yet.");
  return false;
}

}  // namespace

bool ssh_interactive(const ArgList&) { return unavailable("sshell"); }
bool ssh_batch_exec(const ArgList&) { return unavailable("sbatch"); }
bool sftp_transfer(const ArgList&) { return unavailable("sftp"); }

}  // namespace kestro
