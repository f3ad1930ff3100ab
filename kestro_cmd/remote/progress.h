// The progress line of a file transfer. Each line ends in a carriage return so the next one
// overwrites it on a terminal; the last one (transferred == total) ends the line. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace kestro {

// "Progress: {percent}% ({transferred}/{total} bytes)", the percentage with one decimal
// (1 of 3 bytes: "Progress: 33.3% (1/3 bytes)"). `total` must not be 0.
std::string progress_line(std::uint64_t transferred, std::uint64_t total);

// Writes progress_line to standard output, ended by "\r", or by "\n" when transferred == total.
void print_progress(std::uint64_t transferred, std::uint64_t total);

}  // namespace kestro
