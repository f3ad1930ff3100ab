#include "kestro_core/command/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace kestro {

void print_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  // Anything buffered by stdio goes out first, so order is kept for code that also uses std::cout.
  std::fflush(stdout);
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t written = ::write(STDOUT_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // Nowhere left to report to.
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace kestro
