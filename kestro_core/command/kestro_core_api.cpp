#include "kestro_core/command/kestro_core_api.h"

#include "kestro_core/command/help.h"
#include "kestro_core/command/output.h"
#include "kestro_core/kestro_version.h"
#include "kestro_core/state/config_command.h"
#include "kestro_core/state/local_state.h"

namespace kestro {
namespace {

ResultRecord fail(const std::string& alias, const std::string& message) {
  print_line(message);
  return core_exit({.status_alias = alias, .error_msg = message});
}

void print_banner() {
  print_line(std::string(PRODUCT_DISPLAY_NAME) + " [Version: " + std::string(VERSION_CODE) + "]");
}

// Stages after the local checks: network and cloud prechecks, session, operation id, key lock, and the
// command's branch.
ResultRecord run_cloud_command(const ArgList& arg_list) {
  return fail("core.precheck_network.failed",
              "[x] Cloud access is not built into this version yet: the command " + arg_list[1] +
                  " can't reach the cloud.");
}

}  // namespace

ResultRecord kestro_core_api(const ArgList& arg_list) {
  print_banner();
  // An element that is not valid UTF-8 is not text: nothing downstream could store or show it faithfully.
  for (const std::string& arg : arg_list) {
    if (!is_valid_utf8(arg)) {
      return fail("args.invalid_arg_type", "[x] The arg: " + to_message_text(Json(arg)) + " in arg_list: " +
                                               to_message_text(Json(arg_list)) + " is not a string. Exit.");
    }
  }
  if (arg_list.size() < 2 || !is_core_command(arg_list[1])) {
    return fail("args.invalid_command", "Please specify a valid command:\n" + message_list(COMMANDS()));
  }
  const std::string& command = arg_list[1];
  if (command == "help") {
    print_line(get_help_info());
    return core_exit({.output_msg = get_help_info()});
  }
  if (Status local = precheck_local(); !local.ok()) return fail("core.precheck_local.failed", local.message());
  if (command == "config") return run_config_command(arg_list);
  return run_cloud_command(arg_list);
}

ResultRecord kestro_core_api(const Json& arg_list) {
  if (arg_list.is_null()) {
    print_banner();
    return fail("args.none", "[x] The arg_list is missing. Exit.");
  }
  if (!arg_list.is_array()) {
    print_banner();
    return fail("args.invalid_type", "[x] The arg_list: " + to_message_text(arg_list) + " is not a list. Exit.");
  }
  ArgList args;
  for (const Json& element : arg_list) {
    if (!element.is_string()) {
      print_banner();
      return fail("args.invalid_arg_type", "[x] The arg: " + to_message_text(element) + " in arg_list: " +
                                               to_message_text(arg_list) + " is not a string. Exit.");
    }
    args.push_back(element.get<std::string>());
  }
  return kestro_core_api(args);
}

}  // namespace kestro
