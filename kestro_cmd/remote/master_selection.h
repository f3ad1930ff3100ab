// Finding the node a remote-access command works on: the jump-server probe (get_ha_masters) and the
// master selection rule that sshell, sbatch and sftp apply after it. Opens one SSH connection for the
// probe and closes it before returning; prints the rule's lines. Not thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kestro_cmd/remote/ssh_target.h"
#include "kestro_core/command/commands.h"
#include "kestro_core/command/result.h"

namespace kestro {

inline constexpr char JUMPSERVER_NAME_PREFIX[] = "jumpserver-";
inline constexpr char MASTER_LIST_COMMAND[] = "grep master- /etc/hosts | awk '{print $2}'";

// Result of get_ha_masters.
struct HaMasters {
  int code = 0;                      // 1 jump server, 0 anything else, -1 the probe failed
  std::vector<std::string> masters;  // code 1: master host names in /etc/hosts order
  std::string error_line;            // code -1: "[x] Failed to remote execute. Error: {error}"
};

// Asks the target for its host name; a name that starts with "jumpserver-" makes it a jump server
// and its /etc/hosts lists the masters (blank lines dropped, so an empty list is possible).
HaMasters get_ha_masters(const SshTarget& target);

// The three lines a command prints while choosing: the prompt, and the text in front of "{host}." and
// "{destination}." of the fallback and destination lines.
struct SelectionLines {
  const char* prompt;
  const char* fallback;
  const char* destination;
};

inline constexpr SelectionLines SSHELL_LINES = {
    "[!] Use --master (any|hostname) to connect to a master node.",
    "[!] Connecting to the jumpserver, address: ", "Connecting to remote master node: "};
inline constexpr SelectionLines SBATCH_LINES = {
    "[!] Use --master (any|hostname) to execute command on master nodes.",
    "[!] Executing on the jumpserver (may not be expected), address: ",
    "[*] Executing on remote master node: "};
inline constexpr SelectionLines SFTP_LINES = {
    "[!] Use --master (any|hostname) to sync data between local and cluster.",
    "[!] Syncing between local and the jumpserver (may not be expected), address: ",
    "[*] Syncing between local and remote master node: "};

// The rule, after a code 1: --master "any" gives the first master, a listed name gives itself;
// absent or not listed (also "any" with an empty list) prints the hint lines and the fallback, and
// gives no destination (work on the jump server itself).
std::optional<std::string> select_master(const ArgList& arg_list, const std::vector<std::string>& masters,
                                         const SshTarget& target, const SelectionLines& lines);

// Probe and rule together. Success: the master to reach through the jump server, or none (work on
// the target itself). Failure: the probe's error line.
Result<std::optional<std::string>> resolve_destination(const ArgList& arg_list, const SshTarget& target,
                                                       const SelectionLines& lines);

}  // namespace kestro
