/*
 * Runs the `config` command: picks an action, reads the key registry listing once, checks the
 * arguments and the key's state, then calls the credential functions. Every path prints its
 * message and returns a core_exit record. Failures carry a status alias and an error message;
 * successes carry an output message. The listing is read before the action is examined and is used
 * only by list, update and delete.
 */
#include "kestro_core/state/config_command.h"

#include <algorithm>

#include "kestro_core/command/args.h"
#include "kestro_core/command/output.h"
#include "kestro_core/state/credentials.h"
#include "kestro_core/state/local_state.h"

namespace kestro {
namespace {

// The same text goes to the terminal and to the record's error message.
ResultRecord fail(const std::string& alias, const std::string& message) {
  print_line(message);
  return core_exit({.status_alias = alias, .error_msg = message});
}

// The terminal gets indented JSON, while the record gets the compact form.
ResultRecord succeed_with_data(const Json& data) {
  print_line(to_indented_text(data));
  return core_exit({.output_msg = to_compact_text(data)});
}

// A missing or unknown --action does not fail the command; it falls back to list.
std::string choose_action(const ArgList& arg_list) {
  const auto action = option_check(arg_list, "--action");
  const auto& valid = CONFIG_ACTIONS();
  if (!action) {
    print_line("[!] No action specified. Using the default: list.");
    return "list";
  }
  if (std::find(valid.begin(), valid.end(), *action) == valid.end()) {
    print_line("[!] Invalid action: " + *action + ". Using the default: list.");
    return "list";
  }
  return *action;
}

std::vector<std::string> names_of(const Json& listing) {
  std::vector<std::string> names;
  for (const auto& [name, metadata] : listing.items()) names.push_back(name);
  return names;
}

// update and delete act only on a credential that exists and that no stack or live command uses.
std::optional<ResultRecord> check_existing_key(const std::string& key_name, const std::pair<int, Json>& listing) {
  // On failure list_keys puts a message string in `second`, which is why get<std::string> is used
  // here.
  if (listing.first != 0) return fail("config.actions.list_keys_failed", listing.second.get<std::string>());
  if (!listing.second.contains(key_name)) {
    return fail("config.actions.invalid_key_name", "[x] Provided key name: " + key_name +
                                                       " is invalid. Current key(s):\n" +
                                                       message_list(names_of(listing.second)) + ".");
  }
  // key_status_check codes: -1 the check itself failed, 1 the key still has stacks, 2 operations
  // hold it locked. Any other value lets the action go on.
  const auto [status, payload] = key_status_check(key_name);
  if (status == -1) return fail("config.actions.check_key_status_failed", payload.get<std::string>());
  if (status == 1) {
    return fail("config.actions.key_stacks_not_empty",
                "The key: " + key_name + " has stack(s): " + to_message_text(payload) + ".");
  }
  if (status == 2) {
    return fail("config.actions.key_locked", "The key: " + key_name + " is currently locked by operations: " +
                                                 to_message_text(payload) + ".");
  }
  return std::nullopt;
}

ResultRecord create_or_update(const ArgList& arg_list, const std::string& action, const std::string& key_name) {
  const std::string vendors = message_list(SUPPORTED_CLOUD_VENDORS());
  // The vendor is checked in three steps: missing, not in the supported list, and finally not
  // "aws". The last refusal can only be reached when the supported list holds a vendor other than
  // "aws".
  const auto cloud = option_check(arg_list, "--cloud");
  if (!cloud) {
    return fail("config.create_update.no_cloud_vendor",
                "[x] Cloud vendor is missing. Expected: --cloud vendor. Currently supported: " + vendors);
  }
  const auto& supported = SUPPORTED_CLOUD_VENDORS();
  if (std::find(supported.begin(), supported.end(), *cloud) == supported.end()) {
    return fail("config.create_update.vendor_not_supported",
                "[x] Cloud vendor: " + *cloud + " is not supported. Currently supported: " + vendors);
  }
  if (*cloud != "aws") {
    return fail("config.create_update.unexpected_bug", "[x] Unexpected error occurred. Please report this bug.");
  }
  const auto ak = option_check(arg_list, "--ak");
  if (!ak) return fail("config.create_update.no_access_key", "[x] Access Key is missing. Expected: --ak key_string");
  const auto sk = option_check(arg_list, "--sk");
  if (!sk) return fail("config.create_update.no_secret_key", "[x] Secret Key is missing. Expected: --sk key_string");
  // save_cloud_key applies the action's own rules: create refuses an existing name and update
  // refuses an unknown one.
  const Status saved = save_cloud_key(key_name, create_aws_key_dict(*ak, *sk), action);
  if (!saved.ok()) return fail("config.create_update.save_key_failed", saved.message());
  Json output = Json::object();
  output["key_name"] = key_name;
  output["cloud_vendor"] = *cloud;
  return succeed_with_data(output);
}

}  // namespace

ResultRecord run_config_command(const ArgList& arg_list) {
  const std::string action = choose_action(arg_list);
  print_line("Config action: " + action + ".");
  const auto listing = list_keys();
  // list needs no key name and reports the registry read error directly.
  if (action == "list") {
    if (listing.first != 0) return fail("config.list.list_keys_failed", listing.second.get<std::string>());
    return succeed_with_data(listing.second);
  }
  const auto given_name = option_check(arg_list, "--key-name");
  if (!given_name) {
    return fail("config.actions.no_key_name", "[x] Key name not specified. Expected: --key-name key_name. Exit.");
  }
  std::string key_name = *given_name;
  // update and delete are checked against the listing read at the start; create skips these
  // checks.
  if (action == "update" || action == "delete") {
    if (auto refused = check_existing_key(key_name, listing)) return *refused;
  }
  if (action == "create") {
    // Example: "prod" becomes "prod.<random>", with KEY_NAME_SUFFIX_LENGTH random characters added
    // after a dot.
    key_name += "." + generate_random_string(KEY_NAME_SUFFIX_LENGTH);
    print_line("[*] Key name randomized to: " + key_name + ".");
  }
  if (action == "create" || action == "update") return create_or_update(arg_list, action, key_name);
  // Any action other than list, create and update reaches the delete path here.
  auto deleted = delete_key(key_name);
  if (!deleted.ok()) return fail("config.delete.delete_key_failed", deleted.message());
  print_line(deleted.value());
  return core_exit({.output_msg = deleted.value()});
}

}  // namespace kestro
