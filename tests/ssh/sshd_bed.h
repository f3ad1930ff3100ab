// Test bed for the remote-access commands: real OpenSSH servers on loopback, inside namespaces of
// this test process, and a runner for the built kestro-cmd.
//
// SshSandbox::enter() moves the whole test process (once) into new mount, network and UTS
// namespaces: loopback is private (so every server can use port 22), a temporary directory is bound
// over the user's home (so neither the real ~/.ssh nor ~/.kestro is touched, and the system ssh
// client, which finds the home through the password database, sees the same one), and /etc/hosts
// can be replaced for the jump server's master list. Each Sshd runs in a UTS namespace of its own, so
// `hostname` differs per server. Needs root (or the namespaces are refused): callers skip otherwise.
// Single-threaded test processes only.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestro::ssh_test {

class SshSandbox {
 public:
  // The process-wide sandbox, entered on first use; nullptr with `reason` when this machine can't
  // provide it.
  static SshSandbox* enter(std::string* reason);

  const std::string& scratch() const { return scratch_; }  // keys, configs, logs
  const std::string& home() const { return home_; }        // the user's home, bound over
  const std::string& user() const { return user_; }
  std::string user_key() const { return home_ + "/.ssh/id_ed25519"; }
  std::string known_hosts() const { return home_ + "/.ssh/known_hosts"; }

  // Replaces /etc/hosts (in this mount namespace) with `content`.
  void write_hosts(const std::string& content);
  // Empties the home except the user key, so each test starts from a clean state.
  void reset_home();

 private:
  std::string scratch_;
  std::string home_;
  std::string user_;
};

// One sshd with its own host key, listening on the given "address:port" pairs, reporting `hostname`,
// and exporting KESTRO_TEST_NODE={name} to every session. Stopped by the destructor.
class Sshd {
 public:
  Sshd(SshSandbox& sandbox, std::string name, std::vector<std::string> listen, std::string hostname);
  ~Sshd();
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  // Starts the server and waits until every address accepts connections. Failure: a reason.
  bool start(std::string* error);
  // "ssh-ed25519 AAAA..." of the host key.
  std::string host_public_key() const;
  // What the server logged (connections, subsystem requests).
  std::string log() const;

 private:
  SshSandbox& sandbox_;
  std::string name_;
  std::vector<std::string> listen_;
  std::string hostname_;
  pid_t pid_ = -1;
};

struct RunResult {
  int status = -1;  // exit status; 128 + signal when a signal ended it
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string input;                       // written to standard input, which is then closed
  std::map<std::string, std::string> env;  // overrides of the inherited environment
};

// A started program whose output is collected by finish().
class RunningProgram {
 public:
  RunningProgram(const std::vector<std::string>& argv, const RunOptions& options);
  pid_t pid() const { return pid_; }
  // Reads both streams to their end and waits (killing the program after 60 s, so a hang fails the
  // test instead of blocking the run).
  RunResult finish();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

// The built kestro-cmd's path followed by `args`.
std::vector<std::string> kestro_argv(const std::vector<std::string>& args);
// Runs the built kestro-cmd with `args` after the program name.
RunResult run_kestro(const std::vector<std::string>& args, const RunOptions& options = {});

// Small file helpers.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
std::string sha256_of(const std::string& content);

}  // namespace kestro::ssh_test
