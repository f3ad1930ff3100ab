#include "kestro_core/command/kestro_core_api.h"

#include "kestro_core/cloud/cloud_precheck.h"
#include "kestro_core/cloud/network_precheck.h"
#include "kestro_core/command/args.h"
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

// What a cloud command's branch receives once stages 6 to 11 have passed. Every ending from here on
// goes through finish(), so core_exit releases the key lock on every path.
struct CloudCommand {
  const ArgList& arg_list;
  aws::Session& session;
  std::string key_name;  // empty with the instance role: nothing to release
  std::string operation_id;

  ResultRecord finish(const std::string& alias, Json output = "", const std::string& error = "") const {
    if (!error.empty()) print_line(error);
    return core_exit({.status_alias = alias,
                      .output_msg = std::move(output),
                      .error_msg = error,
                      .locked_key = key_name,
                      .op_id = operation_id});
  }
};

std::string not_built_message(const std::string& what) {
  return "[x] " + what + " is not built into this version yet.";
}

// Per-stack prelude of fetch, delete, stop, start, status and cost. The stack lookup in the cloud
// comes with the inventory; until then the prelude ends at its lookup step.
ResultRecord run_stack_command(const CloudCommand& command) {
  if (command.arg_list.size() < 3) {
    return command.finish(
        "args.not_enough_args", "",
        "[x] Not enough arguments. Expected: >=3. Actual: " + std::to_string(command.arg_list.size()) + ".");
  }
  return command.finish("main.check_stack_failed", "", not_built_message("The stack lookup"));
}

// Stage 12: the command's branch.
ResultRecord run_branch(const CloudCommand& command) {
  const std::string& name = command.arg_list[1];
  if (name == "blocks")
    return command.finish("blocks.invalid_option", "", not_built_message("The blocks command"));
  if (name == "list")
    return command.finish("list.fetch_stacks_failed", "", not_built_message("The list command"));
  if (name == "create") {
    return command.finish("create.exec.stack_creation_failed", "", not_built_message("The create command"));
  }
  return run_stack_command(command);
}

// Stages 6 to 11: network and cloud prechecks, the AWS session and its verification, the operation id
// and the key lock; then the branch. Stages before the lock release nothing, because nothing is held.
ResultRecord run_cloud_command(const ArgList& arg_list) {
  if (!precheck_network()) {
    return fail("core.precheck_network.failed",
                "[x] Network is not available. Please check your network devices or configs.");
  }
  const CloudPrecheckResult precheck = precheck_cloud(arg_list);
  if (!precheck.succeeded()) return fail("core.precheck_cloud.precheck_failed", precheck.msg);
  std::optional<aws::Session> session = build_aws_session(precheck);
  if (!session) {
    return fail("core.precheck_cloud.invalid_cloud",
                "[x] Unexpected error occurred. Please report this bug.");
  }
  const std::string key_name = precheck.reason == "key" ? precheck.key_name : "";
  if (Status verified = verify_aws_session(*session); !verified.ok()) {
    return fail("core.precheck_cloud.session_failed", verified.message());
  }
  const std::string operation_id = "op-" + generate_random_string(12);
  print_line("Operation id generated: " + operation_id);
  if (!key_name.empty()) {
    if (Status locked = lock_cloud_key(key_name, operation_id); !locked.ok()) {
      return fail("core.precheck_cloud.lock_key_failed", locked.message());
    }
    print_line("Cloud key: " + key_name + " loaded and locked.");
  }
  return run_branch(CloudCommand{arg_list, *session, key_name, operation_id});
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
