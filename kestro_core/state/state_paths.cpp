/*
 * Builds every state path by appending to the home directory, which is $HOME when set and
 * non-empty, else the password database entry of the current user, else ".". Nothing is cached:
 * each call looks these up again.
 */
#include "kestro_core/state/state_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kestro {
namespace {

std::string home_directory() {
  // An empty HOME counts the same as an unset one.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return ".";
}

}  // namespace

std::string get_kestro_homedir() { return home_directory() + "/.kestro"; }
std::string get_keys_registry_path() { return get_kestro_homedir() + "/.keys_registry.json"; }
std::string get_keys_stacks_path() { return get_kestro_homedir() + "/keys_stacks.json"; }
std::string get_keys_locker_path() { return get_kestro_homedir() + "/keys_locker.json"; }
std::string get_stacks_registry_path() { return get_kestro_homedir() + "/stacks_registry.json"; }
std::string get_cost_data_path() { return get_kestro_homedir() + "/cost_data"; }

}  // namespace kestro
