/*
 * Starts a program with posix_spawnp from a string vector and reaps it with waitpid. The pid from
 * spawn_program is what wait_program takes, and the error field tells whether a child exists at
 * all.
 */
#include "kestro_cmd/remote/child_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace kestro {

Spawned spawn_program(const std::vector<std::string>& argv, int stdio_fd) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  // The pointers borrow argv's strings, which live through the call, and the final nullptr ends
  // the vector as posix_spawnp requires.
  for (const auto& element : argv) pointers.push_back(const_cast<char*>(element.c_str()));
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdio_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdio_fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stdio_fd, STDOUT_FILENO);
  }
  Spawned spawned;
  spawned.error = posix_spawnp(&spawned.pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number rather than setting errno, and after a failure the pid
  // is reset to -1.
  if (spawned.error != 0) spawned.pid = -1;
  return spawned;
}

int wait_program(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by signal 2 gives 130.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace kestro
