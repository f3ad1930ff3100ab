// The three remote-access commands of kestro-cmd. Each takes the program's unchanged command line
// (element 1 is "sshell", "sbatch" or "sftp"), prints its own lines, and returns true on success.
// They read the local stack registry and never call the core dispatcher.
#pragma once

#include "kestro_core/command/commands.h"

namespace kestro {

bool ssh_interactive(const ArgList& arg_list);  // sshell
bool ssh_batch_exec(const ArgList& arg_list);   // sbatch
bool sftp_transfer(const ArgList& arg_list);    // sftp

}  // namespace kestro
