// sftp_transfer (sftp): copies a file or a directory tree between this machine and the target node,
// in the direction --action names, over one connection and one SFTP channel.
#include <exception>
#include <optional>
#include <string>

#include "kestro_cmd/remote/master_selection.h"
#include "kestro_cmd/remote/sftp_sync.h"
#include "kestro_cmd/remote/ssh_connection.h"
#include "kestro_cmd/remote_access.h"
#include "kestro_core/command/args.h"
#include "kestro_core/command/output.h"

namespace kestro {
namespace {

// put true means local to remote.
struct TransferRequest {
  bool put = true;
  std::string local;
  std::string remote;
  bool resume = false;
};

// Checks --action, --local and --remote in this order. Failure: the option's error line.
Result<TransferRequest> read_request(const ArgList& arg_list) {
  TransferRequest request;
  const std::optional<std::string> action = option_check(arg_list, "--action");
  // A missing --action and any value other than put or get give the same error.
  if (!action || (*action != "put" && *action != "get")) {
    return Result<TransferRequest>::failure("[x] Option error. Expected: --action put/get.");
  }
  request.put = *action == "put";
  const std::optional<std::string> local = option_check(arg_list, "--local");
  // An empty value is refused like a missing one.
  if (!local || local->empty()) {
    return Result<TransferRequest>::failure("[x] Local path not specified. Expected: --local PATH.");
  }
  const std::optional<std::string> remote = option_check(arg_list, "--remote");
  if (!remote || remote->empty()) {
    return Result<TransferRequest>::failure("[x] Remote path not specified. Expected: --remote PATH.");
  }
  request.local = *local;
  request.remote = *remote;
  // A flag with no value: absent means a full copy.
  request.resume = flag_check(arg_list, "--resume");
  return Result<TransferRequest>::success(std::move(request));
}

// Prints and returns false, so callers can return its result directly.
bool session_failed(const std::string& error) {
  print_line("[x] Failed to start a ssh session. Error: " + error);
  return false;
}

}  // namespace

// Options are checked in this order, and each failure is printed before anything connects.
bool sftp_transfer(const ArgList& arg_list) {
  auto target = get_ssh_params(arg_list);
  if (!target) {
    print_line(target.message());
    return false;
  }
  auto request = read_request(arg_list);
  if (!request) {
    print_line(request.message());
    return false;
  }
  // A present value makes SshConnection reach that node through the target host instead of
  // connecting to the target directly.
  auto destination = resolve_destination(arg_list, target.value(), SFTP_LINES);
  if (!destination) {
    print_line(destination.message());
    return false;
  }
  try {
    auto connection = SshConnection::open(target.value(), destination.value());
    if (!connection) return session_failed(connection.message());
    // SftpSync borrows the connection, which lives until the end of this block.
    auto sync = SftpSync::open(*connection.value());
    if (!sync) return session_failed(sync.message());
    const TransferRequest& r = request.value();
    // download takes the remote path first and the local path second.
    const bool done = r.put ? sync.value()->upload(r.local, r.remote, r.resume)
                            : sync.value()->download(r.remote, r.local, r.resume);
    // Frees the SFTP channel while the connection is still open.
    sync.value()->close();
    return done;
  } catch (const std::exception& error) {
    return session_failed(error.what());
  }
}

}  // namespace kestro
