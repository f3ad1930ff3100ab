/*
 * Builds the SSH target record in two passes: the --stack-id registry entry, when it has a status,
 * supplies a default host and key, and then each of --host, --ssh-private-key-path, --user and
 * --port overwrites the field it names. The finished record must hold both a host and a key path.
 * A stack whose status is anything but "active" ends the build with that error before any option
 * is read. A bad --port only prints a warning.
 */
#include "kestro_cmd/remote/ssh_target.h"

#include <optional>

#include "kestro_core/command/args.h"
#include "kestro_core/command/output.h"
#include "kestro_core/state/local_state.h"

namespace kestro {
namespace {

std::optional<std::string> text_field(const Json& entry, const char* name) {
  // A missing field or a non-string value, such as the null key path of a stack created without a
  // key, yields nothing, so the target keeps its current value.
  if (!entry.contains(name) || !entry[name].is_string()) return std::nullopt;
  return entry[name].get<std::string>();
}

// Fills host and key from the stack's registry entry. An entry without a status (or no entry) gives
// nothing: the record is then built from the options alone.
Status apply_stack_entry(const std::string& stack_id, SshTarget& target) {
  const std::optional<Json> entry = get_stack_metadata(stack_id);
  if (!entry || !entry->is_object() || !entry->contains("status")) return ok_status();
  // Any status other than the string "active" fails, including a non-string status.
  if ((*entry)["status"] != "active") {
    return Status::failure("[x] The stack: " + stack_id + " is not active currently.");
  }
  if (auto address = text_field(*entry, "public_address")) target.host = *address;
  if (auto key = text_field(*entry, "ssh_private_key_path")) target.key = *key;
  return ok_status();
}

}  // namespace

Result<SshTarget> get_ssh_params(const ArgList& arg_list) {
  SshTarget target;
  if (auto stack_id = option_check(arg_list, "--stack-id")) {
    if (Status status = apply_stack_entry(*stack_id, target); !status) {
      return Result<SshTarget>::failure(status.message());
    }
  }
  // The options come after the registry entry so that each one given replaces the stack's value.
  if (auto host = option_check(arg_list, "--host")) target.host = *host;
  if (auto key = option_check(arg_list, "--ssh-private-key-path")) target.key = *key;
  if (auto user = option_check(arg_list, "--user")) target.user = *user;
  if (auto port_text = option_check(arg_list, "--port")) {
    if (auto port = str_to_int(*port_text)) {
      target.port = *port;
    } else {
      // target.port is left untouched, so it stays 22 unless something earlier set it.
      print_line("[!] The port: " + *port_text + " is invalid. Using the default: 22.");
    }
  }
  // These checks run after all overrides, so a stack entry alone can satisfy them.
  if (target.host.empty()) {
    return Result<SshTarget>::failure("[x] No host to connect. Expected: --host HOST_NAME_OR_ADDR.");
  }
  if (target.key.empty()) {
    return Result<SshTarget>::failure("[x] No private key path. Expect: --ssh-private-key-path KEY_PATH.");
  }
  return Result<SshTarget>::success(std::move(target));
}

}  // namespace kestro
