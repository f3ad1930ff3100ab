// kestro-svc: the core's commands over HTTP. Exit status 0 after a stop by SIGINT or SIGTERM, 1 when
// the address or port is refused or serving fails.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "kestro_core/command/args.h"
#include "kestro_core/command/output.h"
#include "kestro_core/kestro_version.h"
#include "kestro_svc/service.h"
#include "kestro_svc/startup_options.h"

namespace {

// A service started with a standard descriptor closed would hand that number to its first socket or
// pipe, and the core's prints would then go there.
void open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
}

// KESTRO_SVC_READ_TIMEOUT_SECS: how long one request may take to arrive, and how long a kept-alive
// connection may stay idle (default 30).
kestro::svc::HttpLimits limits_from_environment() {
  kestro::svc::HttpLimits limits;
  if (const char* text = std::getenv("KESTRO_SVC_READ_TIMEOUT_SECS")) {
    std::optional<long long> seconds = kestro::str_to_int(text);
    if (seconds && *seconds > 0) limits.read_timeout = std::chrono::seconds(*seconds);
  }
  return limits;
}

}  // namespace

int main(int argc, char** argv) {
  open_standard_descriptors();
  // A client or an output pipe that goes away must end one write, not the service.
  ::signal(SIGPIPE, SIG_IGN);
  kestro::print_line("[*] Starting Kestro server. Version: " + std::string(kestro::VERSION_CODE));
  kestro::svc::ListenPlan plan = kestro::svc::read_listen_plan(kestro::ArgList(argv, argv + argc));
  for (const std::string& line : plan.lines) kestro::print_line(line);
  kestro::Status valid = kestro::svc::check_listen_plan(plan);
  if (!valid.ok()) {
    kestro::print_line(valid.message());
    return 1;
  }
  kestro::svc::ServiceOptions options{.address = plan.address,
                                      .port = static_cast<unsigned short>(plan.port),
                                      .limits = limits_from_environment()};
  kestro::Status served = kestro::svc::run_service(options);
  if (!served.ok()) {
    kestro::print_line("[!] Service running failed. Error: " + served.message());
    return 1;
  }
  kestro::print_line("[!] Service interrupted.");
  return 0;
}
