// Ctrl-C handling for the remote-access commands.
//
// While an InterruptScope lives, SIGINT does not end the process: the handler only records that it
// arrived, and (installed without SA_RESTART) makes a blocking system call return early with EINTR, so
// the command can stop at its next check, print its own line and return false. The previous
// disposition comes back when the scope ends. One scope at a time, on the main thread.
#pragma once

#include <csignal>

namespace kestro {

class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // Whether SIGINT arrived since the scope began.
  static bool interrupted();

 private:
  struct sigaction previous_ {};
};

}  // namespace kestro
