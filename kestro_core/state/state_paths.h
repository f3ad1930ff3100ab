// Where the local state lives: ~/.kestro of the user who runs the program ($HOME, else the password
// database). Pure path computation; nothing is created here.
#pragma once

#include <string>

namespace kestro {

std::string get_kestro_homedir();
std::string get_keys_registry_path();  // .keys_registry.json
std::string get_keys_stacks_path();    // keys_stacks.json
std::string get_keys_locker_path();    // keys_locker.json
std::string get_stacks_registry_path();  // stacks_registry.json
std::string get_cost_data_path();      // cost_data/

}  // namespace kestro
