// Where the AWS reference data (models, SigV4 suite, protocol cases) lives for tests: the directory
// named by KESTRO_AWS_REFERENCE_DIR, else "shared/aws" beside the source tree. Tests that need it
// skip, saying so, when it is absent.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace aws::testing {

inline std::filesystem::path reference_dir() {
  if (const char* dir = std::getenv("KESTRO_AWS_REFERENCE_DIR"); dir && *dir) return dir;
  return std::filesystem::path(KESTRO_SOURCE_DIR) / ".." / "shared" / "aws";
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace aws::testing
