// Sending one HTTP request and reading its whole reply: the only part of the client that does I/O.
//
// `HttpTransport` is the narrow interface (tests put a double behind it); `make_curl_transport()` is the
// real one on libcurl. A curl transport keeps one connection cache, so the requests of one command reuse
// their connections; it serializes the requests made through it (one at a time), which is what the
// single-threaded core needs. Share one transport per session, not per request.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "kestro_core/cloud/aws/aws_error.h"
#include "kestro_core/cloud/aws/http_types.h"

namespace aws {

struct RequestTimeouts {
  std::chrono::milliseconds connect{10000};  // TCP (and TLS) set-up
  std::chrono::milliseconds total{60000};    // the whole exchange, set-up included
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Sends `request` to `base_url` ("https://host[:port]") + request.path + "?" + encoded query.
  // Success: the reply with any status (4xx and 5xx included; the caller reads them).
  // Failure (ErrorKind::kTransport, http_status 0), with these codes:
  //   "ConnectTimeout"  no connection within the connect time-out;
  //   "ReadTimeout"     connected, but no complete reply within the total time-out;
  //   "ConnectionError" refused, unreachable, unknown host, reset;
  //   "IncompleteReply" the reply ended before its announced length (or the peer closed at once).
  virtual Outcome<HttpResponse> send(const std::string& base_url, const HttpRequest& request,
                                     const RequestTimeouts& timeouts) = 0;
};

std::shared_ptr<HttpTransport> make_curl_transport();

}  // namespace aws
