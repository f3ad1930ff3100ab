/*
 * Wraps text in single quotes so a POSIX shell reads it as one literal word.
 */
#include "kestro_cmd/remote/shell_quote.h"

namespace kestro {

std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace kestro
