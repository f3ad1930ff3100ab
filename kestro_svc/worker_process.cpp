#include "kestro_svc/worker_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include "kestro_svc/command_job.h"

namespace kestro::svc {
namespace {

// The first byte the child writes tells what follows: a reply (compact JSON) or an error text.
constexpr char kReplyTag = 'R';
constexpr char kErrorTag = 'E';
constexpr int kChildReplyFd = 3;

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void close_descriptors_from(int first) {
  if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  long max_fd = ::sysconf(_SC_OPEN_MAX);
  for (long fd = first; fd < max_fd; ++fd) ::close(static_cast<int>(fd));
}

// Everything a fresh worker must undo from the parent before it runs any code of the core.
void prepare_child(pid_t parent, int reply_fd) {
  // The parent's event loop installed handlers for these; in the child they would write into the
  // parent's signal pipe.
  for (int signal_number : {SIGINT, SIGTERM, SIGCHLD, SIGHUP, SIGQUIT}) ::signal(signal_number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // A guard for a service that dies without reaching its own clean-up (SIGKILL, a crash).
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);
  if (reply_fd != kChildReplyFd) {
    ::dup2(reply_fd, kChildReplyFd);
    ::close(reply_fd);
  }
  // Listening socket, client connections, other workers' pipes: none of them is the child's business,
  // and a kept copy would hold a connection or a pipe open after the parent closes it.
  close_descriptors_from(kChildReplyFd + 1);
}

[[noreturn]] void run_child(const WorkerJob& job) {
  std::string message;
  try {
    message = kReplyTag + to_compact_text(job());
  } catch (const std::exception& error) {
    message = kErrorTag + std::string(error.what());
  } catch (...) {
    message = kErrorTag + std::string("unknown exception");
  }
  bool sent = write_all(kChildReplyFd, message);
  ::_exit(sent ? 0 : 1);
}

std::string describe_end(pid_t pid, int wait_status) {
  std::string who = "worker process " + std::to_string(pid);
  if (WIFSIGNALED(wait_status)) {
    int signal_number = WTERMSIG(wait_status);
    return who + " was terminated by signal " + std::to_string(signal_number) + " (" +
           ::strsignal(signal_number) + ")";
  }
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) != 0) {
    return who + " exited with status " + std::to_string(WEXITSTATUS(wait_status));
  }
  return who + " ended without a reply";
}

}  // namespace

Result<SpawnedWorker> spawn_worker(const WorkerJob& job) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return Result<SpawnedWorker>::failure(std::string("cannot create a pipe: ") + std::strerror(errno));
  }
  // Signals stay blocked across fork so that the child cannot run the parent's handlers before it
  // has reset them.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &previous);
  std::fflush(stdout);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    prepare_child(parent, fds[1]);
    run_child(job);
  }
  int fork_errno = errno;
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return Result<SpawnedWorker>::failure(std::string("cannot start a worker process: ") +
                                          std::strerror(fork_errno));
  }
  return Result<SpawnedWorker>::success({.pid = pid, .reply_fd = fds[0]});
}

Json decode_worker_reply(pid_t pid, std::string_view written, int wait_status) {
  bool clean_exit = WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
  if (clean_exit && !written.empty()) {
    std::string_view body = written.substr(1);
    if (written.front() == kErrorTag) return processing_failure_reply(body);
    if (written.front() == kReplyTag) {
      Result<Json> reply = parse_json(body);
      if (reply.ok()) return reply.value();
    }
  }
  return processing_failure_reply(describe_end(pid, wait_status));
}

unsigned process_pool_size() {
  unsigned cpus = std::thread::hardware_concurrency();
  if (cpus == 0) return 1;
  return cpus * 3 / 2;
}

}  // namespace kestro::svc
