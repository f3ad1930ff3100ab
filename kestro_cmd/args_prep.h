// Preparation of kestro-cmd's command line before it reaches the core.
#pragma once

#include <optional>
#include <utility>

#include "kestro_core/command/commands.h"

namespace kestro {

enum class PrepOutcome { kNoCommand = 0, kRemoteAccess = 1, kCore = 2 };

// kNoCommand (fewer than two elements, no vector); kRemoteAccess (sshell, sbatch, sftp: an unchanged
// copy); kCore (anything else: a copy, for `create` with --pk-file and --config-file turned into
// --pk-b64 and --config-b64 appended at the end when those options have no value). A file that can't
// be read or parsed adds nothing; the core then reports the missing input. The input is never changed.
std::pair<PrepOutcome, std::optional<ArgList>> args_prep(const ArgList& arg_list);

}  // namespace kestro
