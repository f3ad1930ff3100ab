// Printing of the core's lines. Every line goes to standard output in one write() of the whole line,
// so lines from concurrent processes sharing one output (the service's workers) never interleave
// mid-line. Thread-safe in the sense of write(2).
#pragma once

#include <string_view>

namespace kestro {

// Writes `text` and a line break. A text holding line breaks is written whole in the same write.
void print_line(std::string_view text);

}  // namespace kestro
