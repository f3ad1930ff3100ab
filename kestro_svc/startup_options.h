// Start-up of kestro-svc: reading --addr and --port from the program's own command line and checking
// them. Pure (no printing, no sockets); thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestro_core/command/commands.h"
#include "kestro_core/command/result.h"

namespace kestro::svc {

inline constexpr std::string_view DEFAULT_ADDR = "0.0.0.0";
inline constexpr long long DEFAULT_PORT = 19885;
inline constexpr long long PORT_RANGE_MIN = 1024;
inline constexpr long long PORT_RANGE_MAX = 32768;

// Where to listen, and the lines start-up prints about it.
struct ListenPlan {
  std::string address;
  long long port = DEFAULT_PORT;   // as given; only check_listen_plan bounds it
  std::vector<std::string> lines;  // the hint (when given), then the "Using ... address" line
};

// Reads --addr and --port from `arg_list` (element 0 the program name; lookups start at position 1
// with SVC_OPTION_SET). Either option absent: the hint line and both defaults. Both present but a port
// that is not a decimal integer: both defaults, no hint. Never fails; the pair is checked apart.
ListenPlan read_listen_plan(const ArgList& arg_list);

// Success when the address is a literal IPv4 or IPv6 address and the port lies in
// [PORT_RANGE_MIN, PORT_RANGE_MAX]. Failure: the "[x] ..." message for the address (checked first) or
// for the port.
Status check_listen_plan(const ListenPlan& plan);

// Whether `address` is a literal IPv4 or IPv6 address (host names are not).
bool is_ip_address(const std::string& address);

}  // namespace kestro::svc
