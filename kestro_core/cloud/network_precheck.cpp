/*
 * Checks reachability with one TCP connect, bounded in time, to a fixed numeric test address, or
 * to a host:port taken from KESTRO_NETWORK_TEST_ADDR. The target is resolved with getaddrinfo and
 * only its first address is tried.
 */
#include "kestro_core/cloud/network_precheck.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace kestro {
namespace {

bool connect_within(const addrinfo& address, std::chrono::milliseconds timeout) {
  int fd = ::socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool connected = false;
  // A non-blocking connect can finish at once. Otherwise EINPROGRESS means it is pending, and any
  // other errno leaves connected false.
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    pollfd waiting{fd, POLLOUT, 0};
    // Writability within the timeout is not enough by itself. SO_ERROR tells a completed connect
    // (0) from a refused one. A timeout (0) or a poll error (-1) leaves connected false.
    if (::poll(&waiting, 1, static_cast<int>(timeout.count())) == 1) {
      int error = 0;
      socklen_t length = sizeof(error);
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  ::close(fd);
  return connected;
}

}  // namespace

bool precheck_network() {
  std::string host = NETWORK_TEST_DNS;
  std::string port = std::to_string(NETWORK_TEST_PORT);
  int flags = AI_NUMERICHOST | AI_NUMERICSERV;
  if (const char* target = std::getenv("KESTRO_NETWORK_TEST_ADDR"); target && *target) {
    std::string text = target;
    std::size_t colon = text.rfind(':');
    // Rejects a value with no colon, an empty host (":443") or an empty port ("host:"). The last
    // colon splits, so "[::1]:443" gives host "[::1]" and port "443".
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // Brackets around an IPv6 literal are stripped: "[::1]" becomes "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    flags = AI_NUMERICSERV;  // a configured target may be a host name
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) return false;
  // Only the first resolved address is tried.
  bool connected = connect_within(*found, NETWORK_TEST_TIMEOUT);
  ::freeaddrinfo(found);
  return connected;
}

}  // namespace kestro
