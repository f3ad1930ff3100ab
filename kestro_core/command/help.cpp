/*
 * Builds the fixed usage text once from a table of per-command sections and hands out the same
 * string on every call. Each section holds a command word, a one-line description and indented
 * option lines. build_help walks the sections in table order. get_help_info keeps the result in a
 * function-local static, so the text is assembled on the first call only.
 */
#include "kestro_core/command/help.h"

#include <utility>
#include <vector>

namespace kestro {
namespace {

// One command's block of the help text: a heading line of the command word and its description,
// then its option lines in the order given.
struct Section {
  const char* command;
  const char* description;
  // The int is how many tab characters go before the text: 1 for sub-headings such as an action
  // name or an interface, 2 for the option lines under them.
  std::vector<std::pair<int, const char*>> lines;  // (tabs, text)
};

// The start and stop sections both use this list as it stands, so both print identical option
// lines and an edit here changes both.
const std::vector<std::pair<int, const char*>> kStartStopLines = {
    {2, "--all"},
    {2, "--groups all or --groups group_a,group_b,..."},
    {2, "--stack-id stack_id_string"},
    {2, "(optional)--region region_name"},
    {2, "--key-name key_name"},
};

// Each section becomes a line of command, tab and description, followed by its option lines, each
// prefixed by its tab count and ended by a line break. The result therefore always ends with a
// line break.
std::string build_help() {
  // It is added as an ordinary two-tab line, so these leading spaces come after the two tabs and
  // push the note further right than the option line above it.
  const char* kKeyPathNote = "          *Kestro doesn't read it";
  const std::vector<Section> sections = {
      {"config", "Configure cloud credentials.",
       {{2, "--action (create | list | update | delete)"},
        {1, "action: create"},
        {2, "--cloud (currently supported: aws)"},
        {2, "--key-name key_name"},
        {2, "--ak your_access_key"},
        {2, "--sk your_access_secret"},
        {1, "action: update | delete"},
        {2, "--key-name unique_key_name"}}},
      {"create", "Create a kubernetes cluster.",
       {{1, "Command Line Interface:"},
        {2, "--config-file /your/config/file.json"},
        {2, "--config-b64 base64_encoded_config"},
        {2, "--pk-file /your/public/key/file"},
        {2, "--pk-text public_key_plain_text"},
        {2, "--pk-b64 base64_encoded_public_key"},
        {2, "(optional)--ssh-private-key-path /your/private/key/path"},
        {2, kKeyPathNote},
        {2, "--functions-root /your/functions/root/path"},
        {2, "--scripts-root /your/scripts/root/path"},
        {1, "API requests:"},
        {2, "--config-b64 base64_encoded_config"},
        {2, "--pk-text public_key_plain_text"},
        {2, "--pk-b64 base64_encoded_public_key"},
        {2, "(optional)--ssh-private-key-path /your/private/key/path"},
        {2, kKeyPathNote}}},
      {"fetch", "Fetch cloud resources of a cluster.",
       {{2, "--stack-id stack_id_string"},
        {2, "(optional)--region region_name"},
        {2, "--resource-types type_a,type_b,..."},
        {2, "--all"},
        {2, "--key-name key_name"}}},
      {"delete", "Delete a kubernetes cluster.",
       {{2, "--stack-id stack_id_string"},
        {2, "(optional)--region region_name"},
        {2, "--delete-logs"},
        {2, "--key-name key_name"}}},
      {"list", "List your stacks.",
       {{2, "--type clusters | groups"},
        {2, "--regions all or --regions region_a,region_b,... "},
        {2, "--groups all or --groups group_a,group_b,..."},
        {2, "--key-name key_name"}}},
      {"status", "Get the status of a cluster.",
       {{2, "--stack-id stack_id_string"},
        {2, "(optional)--region region_name"},
        {2, "--summary"},
        {2, "--key-name key_name"}}},
      {"start", "Start node(s) of a cluster.", kStartStopLines},
      {"stop", "Stop node(s) of a cluster.", kStartStopLines},
      {"blocks", "Query, purchase, extend Capacity Blocks for ML.",
       {{2, "--key-name key_name"},
        {2, "--action (query | purchase | extend | list)"},
        {1, "action: query"},
        {2, "--regions"},
        {2, "--acc-name"},
        {2, "--network-enhanced"},
        {2, "--instance-type"},
        {2, "--instance-count"},
        {2, "--date-start"},
        {2, "--date-end"},
        {2, "--duration-hours"},
        {1, "action: purchase"},
        {2, "--region"},
        {2, "--cb-offering-id"},
        {2, "--os-type"},
        {1, "action: extend"},
        {2, "--cb-id"},
        {2, "--extend-hours"}}},
      {"cost", "Get the spot savings summary and/or details.",
       {{2, "--stack-id"}, {2, "--region"}, {2, "--key-name"}, {2, "(Optional)--details"}, {2, "(Optional)--latest"}}},
      {"sshell", "Start an interactive SSH shell to your clusters.",
       {{1, "Supported only by Command Line Interface:"},
        {2, "--stack-id"},
        {2, "(Optional)--host, --ssh-private-key-path, --user, --port, --master"}}},
      {"sbatch", "Remote execute a script file or commands.",
       {{1, "Supported only by Command Line Interface:"},
        {2, "--stack-id"},
        {2, "(Optional)--host, --ssh-private-key-path, --user, --port"},
        {2, "--batch-script /your/script/file/path"},
        {2, "(Optional)--executor (e.g. python3)"},
        {2, "(Optional)--remote-path /remote/host/path"},
        {2, "--batch-cmds 'commands to execute'"}}},
      {"sftp", "Transfer file/dirs between local and your clusters.",
       {{1, "Supported only by Command Line Interface:"},
        {2, "--stack-id"},
        {2, "(Optional)--host, --ssh-private-key-path, --user, --port"},
        {2, "--local /local/path"},
        {2, "--remote /remote/path"},
        {2, "--action (put|get)"},
        {2, "--resume"}}},
  };
  std::string text = "Usage: ./kestro COMMAND ARGUMENTS ...\n";
  for (const auto& section : sections) {
    text += std::string(section.command) + "\t" + section.description + "\n";
    // Example: {2, "--all"} becomes two tabs, then --all, then a line break; a tab count of zero
    // would give an unindented line.
    for (const auto& [tabs, line] : section.lines) text += std::string(tabs, '\t') + line + "\n";
  }
  return text;
}

}  // namespace

// The language's thread-safe local-static rule initialises this once, on the first call, and every
// caller gets a reference to that same string for the program's lifetime.
const std::string& get_help_info() {
  static const std::string kHelp = build_help();
  return kHelp;
}

}  // namespace kestro
