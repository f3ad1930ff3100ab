// Starting the system's OpenSSH client as a child process: for the interactive shell (attached to the
// terminal) and as the proxy of a connection through the jump server (its standard input and output
// on a socket). Programs are started from an argument vector, never through a shell, so no value can
// change what runs. Not thread-safe (the caller owns the child).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestro {

struct Spawned {
  pid_t pid = -1;
  int error = 0;  // errno of a failed start (ENOENT: the program is not on the PATH); 0 when started
};

// Starts argv[0], looked up on the PATH, with `argv` as its argument vector and the current
// environment. When `stdio_fd` >= 0 it becomes the child's standard input and output; otherwise both
// are inherited. Standard error is always inherited.
Spawned spawn_program(const std::vector<std::string>& argv, int stdio_fd = -1);

// Waits for the child to end, also across interrupted waits. Result: its exit status, 128 + the signal
// number when a signal ended it, or -1 when it can't be waited for.
int wait_program(pid_t pid);

}  // namespace kestro
