// One library-side SSH connection (libssh): to the target record's host, or to a master through the
// jump server. The only place that opens sessions for sbatch, sftp and the jump-server probe.
//
// Connection rules: public-key login as the record's user with its key file, no password. The server's
// host key is checked against the user's known-hosts file: an unknown host is recorded on first
// contact, a host whose recorded key differs is refused. Through the jump server the transport is the
// OpenSSH client run as "ssh -W {destination}:22 {user}@{host}" (an argument vector, no shell), and
// the key checked is the master's, under the master's name. No keep-alive, time-out or retry beyond
// the library's defaults; the user's ssh_config is not read, so the record alone decides the peer.
//
// Ownership: the object owns the session and the proxy child; the destructor disconnects and reaps
// it. Not thread-safe.
#pragma once

#include <libssh/libssh.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "kestro_cmd/remote/ssh_target.h"
#include "kestro_core/command/result.h"

namespace kestro {

struct RemoteOutput {
  std::string out;  // everything the command wrote to standard output
  std::string err;  // everything it wrote to standard error
};

class SshConnection {
 public:
  // Connects, verifies the host key and logs in. `destination`: a master's name, reached on port 22
  // through the jump server `target.host`. Failure: the error text (no marker), for the caller's line.
  static Result<std::unique_ptr<SshConnection>> open(const SshTarget& target,
                                                     const std::optional<std::string>& destination);
  ~SshConnection();
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;

  // Runs `command` through the remote user's login shell and collects both output streams whole.
  // The exit status is not reported. Failure: the error text; also when Ctrl-C arrives during an
  // InterruptScope (checked a few times a second).
  Result<RemoteOutput> run(const std::string& command);

  ssh_session session() const { return session_; }

  // The library's description of the session's last error.
  std::string last_error() const;

 private:
  SshConnection() = default;
  Status start_proxy(const SshTarget& target, const std::string& destination);
  Status verify_host_key();
  Status authenticate(const SshTarget& target);

  ssh_session session_ = nullptr;
  pid_t proxy_pid_ = -1;
  std::string peer_name_;  // the host name as the known-hosts file knows it
};

}  // namespace kestro
