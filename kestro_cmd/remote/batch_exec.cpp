// ssh_batch_exec (sbatch): runs a local script (uploaded first) or a command text on the target and
// prints what it wrote. True when the remote command wrote nothing to standard error.
//
// In script mode the remote path and the executor are quoted for the remote shell, so each stays one
// literal word: the command runs that executor on that path and nothing else. The command text of
// --batch-cmds is run as given; running it is the point of the option.
#include <exception>
#include <optional>
#include <string>

#include "kestro_cmd/remote/interrupt.h"
#include "kestro_cmd/remote/master_selection.h"
#include "kestro_cmd/remote/sftp_stream.h"
#include "kestro_cmd/remote/shell_quote.h"
#include "kestro_cmd/remote/ssh_connection.h"
#include "kestro_cmd/remote_access.h"
#include "kestro_core/command/args.h"
#include "kestro_core/command/output.h"

namespace kestro {
namespace {

inline constexpr char DEFAULT_EXECUTOR[] = "bash";

struct BatchPlan {
  std::optional<std::string> script;  // script mode when set
  std::string remote_path;
  std::string executor;
  std::string commands;  // command mode
};

// Reads the mode options and prints what will run. Absent (after the error line) when there is
// neither a script nor a command text.
std::optional<BatchPlan> choose_mode(const ArgList& arg_list) {
  BatchPlan plan;
  if ((plan.script = option_check(arg_list, "--batch-script"))) {
    print_line("[*] Will execute the batch script: " + *plan.script + ".");
    if (auto path = option_check(arg_list, "--remote-path")) {
      plan.remote_path = *path;
    } else {
      print_line("[!] Remote path not specified. Expected: --remote-path PATH.");
      plan.remote_path = "/tmp/" + generate_random_string();
      print_line("[!] Using a random tmp path: " + plan.remote_path + " instead.");
    }
    if (auto executor = option_check(arg_list, "--executor")) {
      plan.executor = *executor;
    } else {
      print_line("[!] Script executor not specified. Expected: --executor EXEC.");
      plan.executor = DEFAULT_EXECUTOR;
      print_line("[!] Using the default: " + plan.executor + " to execute the script.");
    }
    return plan;
  }
  if (auto commands = option_check(arg_list, "--batch-cmds")) {
    plan.commands = *commands;
    print_line("[*] Will execute the batch command(s): " + plan.commands + ".");
    return plan;
  }
  print_line("[x] No script file or commands specified. Expected: --batch-script OR --batch-cmds.");
  return std::nullopt;
}

// Uploads the script and makes it executable. The chmod is waited for, so an executor that needs
// the execute bit never races it.
Status upload_script(SshConnection& connection, const BatchPlan& plan) {
  auto sftp = open_sftp(connection.session());
  if (!sftp) return Status::failure(sftp.message());
  if (Status status = sftp_put_file(sftp.value().get(), *plan.script, plan.remote_path, nullptr); !status) {
    return status;
  }
  print_line("[*] Script uploaded to " + plan.remote_path + ".");
  auto chmod = connection.run("chmod +x " + shell_quote(plan.remote_path));
  if (!chmod) return Status::failure(chmod.message());
  return ok_status();
}

Result<RemoteOutput> execute(const SshTarget& target, const std::optional<std::string>& destination,
                             const BatchPlan& plan) {
  auto connection = SshConnection::open(target, destination);
  if (!connection) return Result<RemoteOutput>::failure(connection.message());
  if (!plan.script) return connection.value()->run(plan.commands);
  if (Status status = upload_script(*connection.value(), plan); !status) {
    return Result<RemoteOutput>::failure(status.message());
  }
  return connection.value()->run(shell_quote(plan.executor) + " " + shell_quote(plan.remote_path));
}

bool cancelled() {
  print_line("[!] Operation cancelled by ControlC.");
  return false;
}

bool failed(const std::string& error) {
  print_line("[x] Failed to remote execute. Error: " + error);
  return false;
}

}  // namespace

bool ssh_batch_exec(const ArgList& arg_list) {
  InterruptScope interrupt_scope;
  try {
    auto target = get_ssh_params(arg_list);
    if (!target) {
      print_line(target.message());
      return false;
    }
    const std::optional<BatchPlan> plan = choose_mode(arg_list);
    if (!plan) return false;
    auto destination = resolve_destination(arg_list, target.value(), SBATCH_LINES);
    if (InterruptScope::interrupted()) return cancelled();
    if (!destination) {
      print_line(destination.message());
      return false;
    }
    auto output = execute(target.value(), destination.value(), *plan);
    if (InterruptScope::interrupted()) return cancelled();
    if (!output) return failed(output.message());
    if (!output.value().out.empty()) print_line("Remote output:\n" + output.value().out);
    if (!output.value().err.empty()) print_line("Remote Error:\n" + output.value().err);
    return output.value().err.empty();
  } catch (const std::exception& error) {
    return failed(error.what());
  }
}

}  // namespace kestro
