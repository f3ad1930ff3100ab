#include "kestro_core/command/commands.h"

#include <algorithm>

namespace kestro {

const std::vector<std::string>& COMMANDS() {
  static const std::vector<std::string> kCommands = {
      "config", "create", "delete", "stop", "start", "status", "list", "fetch", "help", "blocks", "cost",
      "sshell (*CMD ONLY*)", "sbatch (*CMD ONLY*)", "sftp (*CMD ONLY*)"};
  return kCommands;
}

const std::vector<std::string>& CORE_COMMAND_WORDS() {
  static const std::vector<std::string> kWords(COMMANDS().begin(), COMMANDS().begin() + 11);
  return kWords;
}

bool is_core_command(const std::string& word) {
  const auto& words = CORE_COMMAND_WORDS();
  return std::find(words.begin(), words.end(), word) != words.end();
}

const std::map<std::string, OptionSet>& API_REQUEST_PARAMS() {
  static const std::map<std::string, OptionSet> kParams = {
      {"config", {"key-name", "action", "cloud", "ak", "sk"}},
      {"create", {"key-name", "config-file", "config-b64", "pk-text", "pk-b64", "ssh-private-key-path"}},
      {"delete", {"key-name", "stack-id", "region", "delete-logs", "force"}},
      {"list", {"key-name", "type", "regions", "groups"}},
      {"status", {"key-name", "stack-id", "region", "summary"}},
      {"fetch", {"key-name", "stack-id", "region", "all", "resource-types"}},
      {"start", {"key-name", "all", "groups", "stack-id", "region"}},
      {"stop", {"key-name", "all", "groups", "stack-id", "region"}},
      {"blocks",
       {"key-name", "action", "regions", "acc-name", "network-enhanced", "instance-type", "instance-count",
        "date-start", "date-end", "duration-hours", "region", "cb-offering-id", "os-type", "cb-id",
        "extend-hours"}},
      {"cost", {"key-name", "stack-id", "region", "details", "latest"}},
  };
  return kParams;
}

OptionSet generate_option_set() {
  OptionSet options;
  for (const auto& [command, names] : API_REQUEST_PARAMS()) {
    for (const auto& name : names) options.insert("--" + name);
  }
  return options;
}

const OptionSet& core_options() {
  static const OptionSet kOptions = generate_option_set();
  return kOptions;
}

const OptionSet& SVC_OPTION_SET() {
  static const OptionSet kOptions = {"--addr", "--port"};
  return kOptions;
}

const std::vector<std::string>& CONFIG_ACTIONS() {
  static const std::vector<std::string> kActions = {"create", "list", "update", "delete"};
  return kActions;
}

}  // namespace kestro
