/*
 * Probes the SSH target over one connection to learn whether it is a jump server and, if so, lists
 * its masters from /etc/hosts. select_master then applies the --master option to that list.
 * resolve_destination chains the two into a Result whose failure carries the probe's
 * ready-to-print error line.
 */
#include "kestro_cmd/remote/master_selection.h"

#include <algorithm>
#include <sstream>

#include "kestro_cmd/remote/ssh_connection.h"
#include "kestro_core/command/args.h"
#include "kestro_core/command/json_text.h"
#include "kestro_core/command/output.h"

namespace kestro {
namespace {

std::string trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string::npos) return "";
  // The length runs from the first to the last non-space character inclusive: for "  ab " begin is
  // 2 and the last is 3, so the length is 2.
  return text.substr(begin, text.find_last_not_of(" \t\r\n\f\v") + 1 - begin);
}

std::vector<std::string> non_blank_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    // Each line is trimmed, so spaces or a trailing carriage return never end up in a host name,
    // and whitespace-only lines are dropped.
    if (std::string name = trim(line); !name.empty()) lines.push_back(std::move(name));
  }
  return lines;
}

HaMasters probe_failure(const std::string& error) {
  return HaMasters{-1, {}, "[x] Failed to remote execute. Error: " + error};
}

}  // namespace

HaMasters get_ha_masters(const SshTarget& target) {
  auto connection = SshConnection::open(target, std::nullopt);
  if (!connection) return probe_failure(connection.message());
  auto hostname = connection.value()->run("hostname");
  if (!hostname) return probe_failure(hostname.message());
  // Any other host name gives the default HaMasters, code 0 with an empty list, without running
  // the listing command.
  if (!trim(hostname.value().out).starts_with(JUMPSERVER_NAME_PREFIX)) return HaMasters{};
  auto listing = connection.value()->run(MASTER_LIST_COMMAND);
  if (!listing) return probe_failure(listing.message());
  return HaMasters{1, non_blank_lines(listing.value().out), ""};
}

std::optional<std::string> select_master(const ArgList& arg_list, const std::vector<std::string>& masters,
                                         const SshTarget& target, const SelectionLines& lines) {
  const std::optional<std::string> master = option_check(arg_list, "--master");
  // "any" takes the first master in /etc/hosts order. With an empty list it falls through, fails
  // the lookup and reaches the hint lines.
  if (master && *master == "any" && !masters.empty()) {
    print_line(lines.destination + masters.front() + ".");
    return masters.front();
  }
  if (master && std::find(masters.begin(), masters.end(), *master) != masters.end()) {
    print_line(lines.destination + *master + ".");
    return master;
  }
  print_line("");
  // An invalid --master value is named in place of the prompt line, and in both cases the
  // available list and the fallback line follow.
  print_line(master ? "[!] The specified master node: " + *master + " is invalid." : lines.prompt);
  print_line("[*] Available master hosts: " + message_list(masters) + ".");
  print_line("");
  print_line(lines.fallback + target.host + ".");
  return std::nullopt;
}

Result<std::optional<std::string>> resolve_destination(const ArgList& arg_list, const SshTarget& target,
                                                       const SelectionLines& lines) {
  const HaMasters probe = get_ha_masters(target);
  // Only code 1 consults --master; code 0 means work on the target itself.
  if (probe.code == -1) return Result<std::optional<std::string>>::failure(probe.error_line);
  if (probe.code == 0) return Result<std::optional<std::string>>::success(std::nullopt);
  return Result<std::optional<std::string>>::success(select_master(arg_list, probe.masters, target, lines));
}

}  // namespace kestro
