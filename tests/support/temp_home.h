// A throwaway home directory for tests that touch ~/.kestro: HOME points at it for the test's life.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kestro::testing {

class TempHome {
 public:
  // mkdtemp fills in the trailing XXXXXX of the pattern's own buffer and creates the directory, so
  // path_ is read from its return after the call.
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestro-home-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    const char* old = std::getenv("HOME");
    // An unset HOME is remembered as an empty string, so the destructor later sets HOME to empty
    // rather than unsetting it.
    old_home_ = old ? old : "";
    ::setenv("HOME", path_.c_str(), 1);
  }
  ~TempHome() {
    ::setenv("HOME", old_home_.c_str(), 1);
    std::error_code ignored;
    // Owner access to the top directory is restored before removal in case a test stripped it;
    // errors land in ignored because a destructor has no way to report them.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  // state("state.json") gives "<home>/.kestro/state.json"; only the path is built, nothing is
  // created.
  std::string state(const std::string& name) const { return path_ + "/.kestro/" + name; }

 private:
  std::string path_;
  std::string old_home_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::string& path, const std::string& content) {
  // If the parent directory is missing, the temporary stream fails to open and the write does
  // nothing, without an error.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace kestro::testing
