#include "kestro_cmd/remote/progress.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kestro {

std::string progress_line(std::uint64_t transferred, std::uint64_t total) {
  char percent[32];
  std::snprintf(percent, sizeof percent, "%.1f",
                static_cast<double>(transferred) / static_cast<double>(total) * 100.0);
  return "Progress: " + std::string(percent) + "% (" + std::to_string(transferred) + "/" +
         std::to_string(total) + " bytes)";
}

void print_progress(std::uint64_t transferred, std::uint64_t total) {
  const std::string text = progress_line(transferred, total) + (transferred == total ? "\n" : "\r");
  // One write per line, like every other line of the program; a failed write is not worth a failure.
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    written += static_cast<std::size_t>(count);
  }
}

}  // namespace kestro
