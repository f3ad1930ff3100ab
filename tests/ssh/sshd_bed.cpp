/*
 * Provides the process-wide SSH sandbox, per-test sshd servers and a child-process runner.
 * SshSandbox::enter runs enter_namespaces once, then creates the user key and the shared
 * authorized_keys in the scratch directory that every Sshd::start points its generated config at.
 * Each Sshd keeps its own host key, config and log under scratch/name. RunningProgram forks a
 * child with piped standard streams and writes the input; finish() drains stdout and stderr with
 * poll until both close, then reaps the child. read_file and write_file are the binary file
 * helpers all of these use.
 */
#include "tests/ssh/sshd_bed.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <openssl/evp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kestro::ssh_test {
namespace fs = std::filesystem;
namespace {

// Used both for the install check and as argv[0] when sshd is executed.
constexpr char kSshd[] = "/usr/sbin/sshd";

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Splits PATH on ':' and checks each directory for an executable entry; an unset PATH behaves as
// empty, so nothing is found.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A new network namespace starts with lo down: this reads its flags, adds UP and RUNNING, and
// writes them back. Both ioctls must succeed. Any datagram socket serves as the handle for
// interface ioctls.
bool loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return ok;
}

// A copy of /etc/passwd in which the current user's home is `home`, bound over the original.
bool bind_passwd(const std::string& scratch, const std::string& user, const std::string& home) {
  // Only lines starting with "user:" are rewritten; the colon keeps "ann" from matching "anna".
  // Index 5 is the home field, and lines with fewer than six fields are copied unchanged.
  std::istringstream lines(read_file("/etc/passwd"));
  std::string copy;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(user + ":", 0) == 0) {
      std::vector<std::string> fields;
      std::istringstream parts(line);
      for (std::string field; std::getline(parts, field, ':');) fields.push_back(field);
      if (fields.size() >= 6) {
        fields[5] = home;
        line.clear();
        for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? ":" : "") + fields[i];
      }
    }
    copy += line + "\n";
  }
  write_file(scratch + "/passwd", copy);
  // The bind makes the copy appear at /etc/passwd only in this mount namespace, because mount
  // propagation was made private first.
  return ::mount((scratch + "/passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0;
}

// Expects "a.b.c.d:port", split at the last colon. A successful TCP connect means the server is
// accepting; the socket is closed at once.
bool port_open(const std::string& address_port) {
  const auto colon = address_port.rfind(':');
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(address_port.substr(colon + 1))));
  ::inet_pton(AF_INET, address_port.substr(0, colon).c_str(), &address.sin_addr);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Returns "" on success, otherwise a readable reason. The root and tool checks come before any
// change to the process, and unshare comes before every mount, so the bind mounts below stay
// inside the new mount namespace.
std::string enter_namespaces(SshSandbox& sandbox, std::string* scratch, std::string* home) {
  if (::geteuid() != 0) {
    return "needs root: the bed creates mount, network and UTS namespaces and runs sshd on port 22";
  }
  if (::access(kSshd, X_OK) != 0) return "the OpenSSH server (/usr/sbin/sshd) is not installed";
  if (!on_path("ssh") || !on_path("ssh-keygen"))
    return "the OpenSSH client (ssh, ssh-keygen) is not installed";
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWUTS) != 0) {
    return errno_text("unshare of the mount, network and UTS namespaces refused");
  }
  // Recursively making / private keeps the later bind mounts from propagating back to the host's
  // namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno_text("private mounts");
  if (!loopback_up()) return errno_text("bringing up loopback in the new network namespace");
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR is honoured only when it is set and non-empty.
  std::string pattern = std::string(tmp != nullptr && tmp[0] ? tmp : "/tmp") + "/kestro-ssh-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return errno_text("mkdtemp");
  *scratch = pattern;
  *home = pattern + "/home";
  fs::create_directories(*home + "/.ssh");
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || !bind_passwd(*scratch, entry->pw_name, *home))
    return errno_text("binding /etc/passwd");
  // Re-reads the entry after the bind: if the name service does not consult /etc/passwd, the home
  // stays unchanged and ssh would use the real ~/.ssh, so setup is abandoned.
  entry = ::getpwuid(::getuid());
  if (entry == nullptr || *home != entry->pw_dir) {
    return "the password database does not come from /etc/passwd here, so the home can't be redirected";
  }
  ::setenv("HOME", home->c_str(), 1);
  // /etc/hosts is copied into scratch and bind-mounted, so write_hosts can later change it just by
  // rewriting the scratch copy, with no remount.
  write_file(*scratch + "/hosts", read_file("/etc/hosts"));
  if (::mount((*scratch + "/hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
    return errno_text("binding /etc/hosts");
  }
  ::mkdir("/run/sshd", 0755);  // sshd's privilege-separation directory, missing where sshd never ran
  return "";
}

// Errors are ignored because this runs from atexit, where nothing could report them.
void remove_scratch(const std::string& scratch) {
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
}

}  // namespace

// The statics make namespace entry a one-time attempt per process. Later calls return the same
// sandbox or the same failure reason without retrying, since unshare has already moved the
// process.
SshSandbox* SshSandbox::enter(std::string* reason) {
  static std::unique_ptr<SshSandbox> sandbox;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    auto candidate = std::make_unique<SshSandbox>();
    failure = enter_namespaces(*candidate, &candidate->scratch_, &candidate->home_);
    if (failure.empty()) {
      candidate->user_ = ::getpwuid(::getuid())->pw_name;
      // Creates a key with an empty passphrase at user_key(); its public half becomes the single
      // authorized_keys file that every server's config names.
      const RunResult keygen =
          run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", candidate->user_key()});
      if (keygen.status != 0) failure = "ssh-keygen failed: " + keygen.err;
      write_file(candidate->scratch_ + "/authorized_keys", read_file(candidate->user_key() + ".pub"));
      sandbox = std::move(candidate);
      // A lambda given to atexit can't capture, so the path is copied into a function-local static
      // that it can name.
      static const std::string scratch = sandbox->scratch_;
      std::atexit([] { remove_scratch(scratch); });
    }
  }
  if (!failure.empty()) {
    *reason = failure;
    return nullptr;
  }
  return sandbox.get();
}

void SshSandbox::write_hosts(const std::string& content) { write_file(scratch_ + "/hosts", content); }

// Removes everything in the home except the id_ed25519 pair. known_hosts and any other file in
// .ssh go too, so host-key trust never carries over between tests.
void SshSandbox::reset_home() {
  for (const auto& entry : fs::directory_iterator(home_)) {
    if (entry.path().filename() != ".ssh") fs::remove_all(entry.path());
  }
  for (const auto& entry : fs::directory_iterator(home_ + "/.ssh")) {
    const std::string name = entry.path().filename().string();
    if (name != "id_ed25519" && name != "id_ed25519.pub") fs::remove_all(entry.path());
  }
}

Sshd::Sshd(SshSandbox& sandbox, std::string name, std::vector<std::string> listen, std::string hostname)
    : sandbox_(sandbox), name_(std::move(name)), listen_(std::move(listen)), hostname_(std::move(hostname)) {}

// SIGTERM, then waitpid reaps the server; pid_ is -1 when it was never started or start gave up.
Sshd::~Sshd() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool Sshd::start(std::string* error) {
  // The server's directory is rebuilt, so restarting a server with the same name gets a fresh host
  // key and an empty log.
  const std::string dir = sandbox_.scratch() + "/" + name_;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const RunResult keygen =
      run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir + "/host_key"});
  if (keygen.status != 0) {
    *error = "ssh-keygen: " + keygen.err;
    return false;
  }
  // One ListenAddress per listen entry. StrictModes no turns off sshd's mode and ownership checks
  // on the scratch files, PidFile none avoids a shared pid file, and SetEnv exports
  // KESTRO_TEST_NODE into each session.
  std::string config;
  for (const auto& address : listen_) config += "ListenAddress " + address + "\n";
  config += "HostKey " + dir + "/host_key\n" + "AuthorizedKeysFile " + sandbox_.scratch() +
            "/authorized_keys\n" +
            "StrictModes no\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
            "PermitRootLogin prohibit-password\nSubsystem sftp internal-sftp\nPidFile none\n"
            "LogLevel VERBOSE\nSetEnv KESTRO_TEST_NODE=" +
            name_ + "\n";
  write_file(dir + "/sshd_config", config);
  pid_ = ::fork();
  // In the child: a UTS namespace of its own, so sethostname affects only this server. stdin and
  // stdout go to /dev/null and stderr to the log, where -e sends sshd's messages. -D keeps sshd in
  // the foreground, so pid_ is the server itself.
  if (pid_ == 0) {
    ::unshare(CLONE_NEWUTS);
    ::sethostname(hostname_.c_str(), hostname_.size());
    const int log = ::open((dir + "/log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(log, 2);
    // sshd re-executes itself for each connection, which needs the absolute path in argv[0].
    ::execl(kSshd, kSshd, "-D", "-e", "-f", (dir + "/sshd_config").c_str(), nullptr);
    ::_exit(127);
  }
  // One 10 s deadline covers all addresses. Each address is polled every 5 ms. If sshd exits
  // (waitpid returns its pid, which also reaps it) or time runs out, pid_ is cleared and the log
  // becomes the error.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (const auto& address : listen_) {
    while (!port_open(address)) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_ || std::chrono::steady_clock::now() > deadline) {
        pid_ = -1;
        *error = "sshd " + name_ + " did not start: " + log();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return true;
}

std::string Sshd::host_public_key() const {
  std::string key = read_file(sandbox_.scratch() + "/" + name_ + "/host_key.pub");
  // The .pub file reads "type base64 comment"; cutting at the second space drops the comment.
  const auto second_blank = key.find(' ', key.find(' ') + 1);
  return key.substr(0, second_blank);
}

std::string Sshd::log() const { return read_file(sandbox_.scratch() + "/" + name_ + "/log"); }

// All pipes are O_CLOEXEC, so only the dup2'd copies on 0–2 survive exec (dup2 clears the flag on
// its targets). If any pipe fails, the constructor returns with pid_ still -1.
RunningProgram::RunningProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The overrides are set after fork, so only the child's environment changes; execvp then
    // searches PATH for argv[0].
    for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Inputs are small (well under a pipe's buffer), so writing them whole can't block.
  [[maybe_unused]] const ssize_t written = ::write(in[1], options.input.data(), options.input.size());
  ::close(in[1]);
  // The parent keeps only the read ends; finish() owns and closes them.
  out_fd_ = out[0];
  err_fd_ = err[0];
}

// poll uses a 200 ms timeout so the deadline is rechecked even while the child is silent. POLLHUP
// counts as readable, so a hung-up pipe is read until read returns 0 or fails, which closes that
// stream. The loop ends when both streams are closed, or on timeout after SIGKILL.
RunResult RunningProgram::finish() {
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  while (open_streams > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      result.err += "\n[test bed: killed after 60 s]";
      break;
    }
    if (::poll(fds, 2, 200) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[65536];
      const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(count));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // A normal exit gives its code, and a signal gives 128 plus its number; SIGKILL (9), for
  // example, gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Closes any stream still open after the timeout or a poll error broke the loop.
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  return result;
}

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  return RunningProgram(argv, options).finish();
}

// Prepends KESTRO_CMD_PATH as argv[0], so args holds only the arguments after the program name.
std::vector<std::string> kestro_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KESTRO_CMD_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

RunResult run_kestro(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(kestro_argv(args), options);
}

// An unopenable path inserts nothing, so the result is an empty string.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void write_file(const std::string& path, const std::string& content) {
  // trunc rewrites the existing file in place rather than replacing it, which is why a rewritten
  // bind-mounted copy is seen at its mount point.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
}

// Lowercase hex, high nibble first, two digits per byte, so a SHA-256 digest gives 64 characters.
std::string sha256_of(const std::string& content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0x0f];
  }
  return text;
}

}  // namespace kestro::ssh_test
