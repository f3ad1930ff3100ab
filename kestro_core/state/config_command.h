// The `config` command: create, list, update and delete stored credentials. Runs without network and
// without AWS; every ending goes through core_exit (no lock is held).
#pragma once

#include "kestro_core/command/commands.h"
#include "kestro_core/command/status.h"

namespace kestro {

ResultRecord run_config_command(const ArgList& arg_list);

}  // namespace kestro
