// The fixed tables of the command core: command words, the option names each command accepts through
// the HTTP API, and the option sets the lookups use. Immutable after static initialisation.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kestro {

using ArgList = std::vector<std::string>;
using OptionSet = std::set<std::string>;

// The eleven command words of the core, then three display-only entries for the remote-access commands
// that exist only in kestro-cmd.
const std::vector<std::string>& COMMANDS();

// The eleven command words (COMMANDS without the display entries).
const std::vector<std::string>& CORE_COMMAND_WORDS();
bool is_core_command(const std::string& word);

// Command word -> option names (without "--") accepted through the API. `help` has no row.
const std::map<std::string, OptionSet>& API_REQUEST_PARAMS();

// "--" + every name of every row of API_REQUEST_PARAMS; built once.
OptionSet generate_option_set();
const OptionSet& core_options();

// The service's own command line: --addr and --port.
const OptionSet& SVC_OPTION_SET();

// create, list, update, delete.
const std::vector<std::string>& CONFIG_ACTIONS();

}  // namespace kestro
