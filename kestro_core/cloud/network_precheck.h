// Is there a network? One TCP connection to a public DNS resolver (or to KESTRO_NETWORK_TEST_ADDR,
// "host:port"), opened and closed at once. No name resolution for the default target.
// Thread-safe.
#pragma once

#include <chrono>

namespace kestro {

// IPv4 address of a public DNS resolver; the precheck connects to its TCP port 53.
inline constexpr char NETWORK_TEST_DNS[] = "8.8.8.8";
inline constexpr int NETWORK_TEST_PORT = 53;
inline constexpr std::chrono::milliseconds NETWORK_TEST_TIMEOUT{500};

// True when the connection opens within NETWORK_TEST_TIMEOUT; false on a time-out, any socket error,
// or a KESTRO_NETWORK_TEST_ADDR that is not "host:port".
bool precheck_network();

}  // namespace kestro
