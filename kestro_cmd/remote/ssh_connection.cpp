/*
 * Opens an authenticated libssh session, either straight to the target or, when a destination is
 * given, through an "ssh -W" child process that the session talks to over a socket pair. open sets
 * the options, starts the proxy, connects, checks the host key against the known hosts file
 * (recording unknown hosts) and logs in with a private key file, in that order. An early failure
 * returns the error, and the destructor frees whatever part was built. run executes one command on
 * a channel of its own and collects both output streams. The destructor disconnects the session
 * before stopping and reaping the proxy.
 */
#include "kestro_cmd/remote/ssh_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "kestro_cmd/remote/child_process.h"
#include "kestro_cmd/remote/interrupt.h"

namespace kestro {
namespace {

// The port used for every proxied connection; a host on this port is written bare in the known
// hosts file.
constexpr unsigned int kMasterPort = 22;
// How often a blocked read wakes up to notice Ctrl-C.
constexpr int kReadWakeupMs = 200;

using ConnectionResult = Result<std::unique_ptr<SshConnection>>;

struct ChannelCloser {
  // Close before free, on every return path of run.
  void operator()(ssh_channel channel) const {
    ssh_channel_close(channel);
    ssh_channel_free(channel);
  }
};
using Channel = std::unique_ptr<ssh_channel_struct, ChannelCloser>;

std::string known_hosts_name(const std::string& host, unsigned int port) {
  // Examples: port 22 gives "node", port 2222 gives "[node]:2222", the host form a known hosts
  // file uses.
  return port == kMasterPort ? host : "[" + host + "]:" + std::to_string(port);
}

}  // namespace

ConnectionResult SshConnection::open(const SshTarget& target, const std::optional<std::string>& destination) {
  // The port is checked only for direct connections; with a destination the session always uses
  // port 22.
  if (!destination && (target.port < 1 || target.port > 65535)) {
    return ConnectionResult::failure("port " + std::to_string(target.port) + " is out of range (1-65535)");
  }
  // Held from the start, so every early return frees the session and any proxy through the
  // destructor.
  std::unique_ptr<SshConnection> connection(new SshConnection());
  connection->session_ = ssh_new();
  if (connection->session_ == nullptr) return ConnectionResult::failure("cannot create an SSH session");
  ssh_session session = connection->session_;

  const std::string& host = destination ? *destination : target.host;
  const unsigned int port = destination ? kMasterPort : static_cast<unsigned int>(target.port);
  // The user's SSH config file is not processed, so only the options set here apply.
  const bool read_config = false;
  const int no_delay = 1;  // bulk SFTP writes wait for each reply: don't let Nagle hold them back
  ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &read_config);
  ssh_options_set(session, SSH_OPTIONS_HOST, host.c_str());
  ssh_options_set(session, SSH_OPTIONS_PORT, &port);
  ssh_options_set(session, SSH_OPTIONS_USER, target.user.c_str());
  ssh_options_set(session, SSH_OPTIONS_NODELAY, &no_delay);
  connection->peer_name_ = known_hosts_name(host, port);

  // The proxy must exist before ssh_connect, since the session connects over the socket it hands
  // over.
  if (destination) {
    if (Status status = connection->start_proxy(target, *destination); !status) {
      return ConnectionResult::failure(status.message());
    }
  }
  if (ssh_connect(session) != SSH_OK) return ConnectionResult::failure(connection->last_error());
  // The host key is checked before authentication, so the key is not offered to a host that fails
  // the check.
  if (Status status = connection->verify_host_key(); !status) {
    return ConnectionResult::failure(status.message());
  }
  if (Status status = connection->authenticate(target); !status) {
    return ConnectionResult::failure(status.message());
  }
  return ConnectionResult::success(std::move(connection));
}

SshConnection::~SshConnection() {
  if (session_ != nullptr) {
    ssh_disconnect(session_);  // also closes the proxy's socket
    ssh_free(session_);
  }
  if (proxy_pid_ > 0) {
    // The proxy ends by itself once its socket closes; the signal only spares a wait on a stuck one.
    ::kill(proxy_pid_, SIGTERM);
    wait_program(proxy_pid_);
  }
}

Status SshConnection::start_proxy(const SshTarget& target, const std::string& destination) {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    return Status::failure(std::string("cannot create the proxy socket: ") + std::strerror(errno));
  }
  // The child gets sockets[1]; the parent then closes its copy, so the child holds that end alone.
  const Spawned proxy = spawn_program(
      {"ssh", "-W", destination + ":" + std::to_string(kMasterPort), target.user + "@" + target.host},
      sockets[1]);
  ::close(sockets[1]);
  if (proxy.error != 0) {
    ::close(sockets[0]);
    return Status::failure(std::string("cannot start the proxy command ssh: ") + std::strerror(proxy.error));
  }
  // Set only once the child is running, which is what the destructor's check relies on.
  proxy_pid_ = proxy.pid;
  ssh_options_set(session_, SSH_OPTIONS_FD, &sockets[0]);  // the session owns and closes it
  return ok_status();
}

Status SshConnection::verify_host_key() {
  switch (ssh_session_is_known_server(session_)) {
    case SSH_KNOWN_HOSTS_OK:
      return ok_status();
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
      // OTHER: only a key of another type is recorded, which is what a spoofing server would offer.
      return Status::failure("host key verification failed: the key of " + peer_name_ +
                             " differs from the one recorded in the known hosts file");
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    // A host seen for the first time is recorded and accepted.
    case SSH_KNOWN_HOSTS_UNKNOWN:
      if (ssh_session_update_known_hosts(session_) != SSH_OK) {
        return Status::failure("cannot record the host key of " + peer_name_ + ": " + last_error());
      }
      return ok_status();
    case SSH_KNOWN_HOSTS_ERROR:
    default:
      return Status::failure("cannot check the host key of " + peer_name_ + ": " + last_error());
  }
}

Status SshConnection::authenticate(const SshTarget& target) {
  ssh_key key = nullptr;
  // No passphrase is passed when the key file is read.
  if (ssh_pki_import_privkey_file(target.key.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
    return Status::failure("cannot read the private key file " + target.key);
  }
  const int outcome = ssh_userauth_publickey(session_, nullptr, key);
  // Freed whatever the outcome, before the result is checked.
  ssh_key_free(key);
  if (outcome != SSH_AUTH_SUCCESS) {
    return Status::failure("public key authentication as " + target.user + " on " + peer_name_ +
                           " failed: " + last_error());
  }
  return ok_status();
}

Result<RemoteOutput> SshConnection::run(const std::string& command) {
  Channel channel(ssh_channel_new(session_));
  if (!channel || ssh_channel_open_session(channel.get()) != SSH_OK ||
      ssh_channel_request_exec(channel.get(), command.c_str()) != SSH_OK) {
    return Result<RemoteOutput>::failure(last_error());
  }
  RemoteOutput output;
  char buffer[16384];
  while (true) {
    // Checked once per pass, so Ctrl-C is noticed within about one read wakeup while the command
    // is silent.
    if (InterruptScope::interrupted()) return Result<RemoteOutput>::failure("interrupted");
    // Both streams are drained in turn, so a command that fills one of them never stalls.
    const int out = ssh_channel_read_timeout(channel.get(), buffer, sizeof buffer, 0, kReadWakeupMs);
    if (out == SSH_ERROR) return Result<RemoteOutput>::failure(last_error());
    if (out > 0) output.out.append(buffer, static_cast<std::size_t>(out));
    // The last argument selects the error stream; this read never waits.
    const int err = ssh_channel_read_nonblocking(channel.get(), buffer, sizeof buffer, 1);
    if (err == SSH_ERROR) return Result<RemoteOutput>::failure(last_error());
    if (err > 0) output.err.append(buffer, static_cast<std::size_t>(err));
    // Ends only when neither stream gave data on this pass and the channel has reached end of
    // file; the exit status is not read.
    if (out <= 0 && err <= 0 && ssh_channel_is_eof(channel.get())) break;
  }
  return Result<RemoteOutput>::success(std::move(output));
}

std::string SshConnection::last_error() const {
  // Falls back to a fixed text when there is no session or the library has no message.
  const char* text = session_ != nullptr ? ssh_get_error(session_) : nullptr;
  return text != nullptr && text[0] != '\0' ? text : "unknown SSH error";
}

}  // namespace kestro
