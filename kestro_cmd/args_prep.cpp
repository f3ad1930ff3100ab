/*
 * Copies kestro-cmd's argument list and sorts it into three outcomes: too short, a remote-access
 * command, or a core command. For create, it appends the base64 forms of the key and config files,
 * so the core receives inline values instead of paths.
 */
#include "kestro_cmd/args_prep.h"

#include "kestro_core/command/api_request.h"
#include "kestro_core/command/args.h"

namespace kestro {

std::pair<PrepOutcome, std::optional<ArgList>> args_prep(const ArgList& arg_list) {
  if (arg_list.size() < 2) return {PrepOutcome::kNoCommand, std::nullopt};
  ArgList args = arg_list;
  const std::string& command = args[1];
  if (command == "sshell" || command == "sbatch" || command == "sftp") return {PrepOutcome::kRemoteAccess, args};
  if (command == "create") {
    // An inline --pk-b64 or --pk-text value wins over --pk-file, so the file is read only when
    // neither is present, and a failed read appends nothing.
    if (!option_check(args, "--pk-b64") && !option_check(args, "--pk-text")) {
      if (const auto file = option_check(args, "--pk-file")) {
        if (auto encoded = text_file_to_base64(*file); encoded.ok()) {
          args.insert(args.end(), {"--pk-b64", encoded.value()});
        }
      }
    }
    if (!option_check(args, "--config-b64")) {
      if (const auto file = option_check(args, "--config-file")) {
        if (auto encoded = json_file_to_base64(*file); encoded.ok()) {
          args.insert(args.end(), {"--config-b64", encoded.value()});
        }
      }
    }
  }
  return {PrepOutcome::kCore, args};
}

}  // namespace kestro
