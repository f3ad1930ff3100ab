// The service's event loop: one thread, one io_context, one listening socket, the HTTP sessions and
// the worker supervisor. Runs until SIGINT or SIGTERM.
// Not thread-safe; run once per process.
#pragma once

#include <string>

#include "kestro_core/command/result.h"
#include "kestro_svc/http_session.h"

namespace kestro::svc {

struct ServiceOptions {
  std::string address;  // a literal IPv4 or IPv6 address (checked by check_listen_plan)
  unsigned short port = 0;
  HttpLimits limits;
};

// Listens on the address and serves until SIGINT or SIGTERM, then kills and reaps the workers still
// running and returns success. Prints "[*] Serving HTTP on {address}:{port}." once the socket listens.
// Failure: why it could not listen or keep serving (for example "Address already in use").
Status run_service(const ServiceOptions& options);

}  // namespace kestro::svc
