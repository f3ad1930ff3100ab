// One HTTP connection of the service: reads requests one at a time (keep-alive), routes them, and
// writes the replies.
//
//   POST /kestro-core   body {"data": {...}}: the command's reply from a worker process (200), or 422
//                       with {"detail": ...} when the body is not a JSON object with an object `data`
//   GET  /healthz       {"status": "healthy"}
//   other paths 404, other methods 405 (with Allow), oversized body 413, oversized header 431,
//   malformed HTTP 400; an idle or slow request is cut off after `read_timeout`.
//
// While a command runs, the connection waits for its reply without reading further requests; the rest
// of the service keeps going. A client that goes away does not stop its command: the command's result
// still reaches the service's output. Not thread-safe: lives on the service's io_context.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "kestro_svc/worker_supervisor.h"

namespace kestro::svc {

struct HttpLimits {
  std::size_t body_limit = 1024 * 1024;  // a create request carries a document and a key, a few KB
  std::size_t header_limit = 16 * 1024;
  std::chrono::seconds read_timeout{30};  // for one whole request, and for an idle kept-alive connection
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  HttpSession(boost::asio::ip::tcp::socket socket, WorkerSupervisor& workers, const HttpLimits& limits);

  // Starts reading the first request. The session keeps itself alive through its pending operations.
  void start();

 private:
  void read_header();
  void on_header(const boost::system::error_code& error);
  void read_body();
  void on_request(const boost::system::error_code& error);
  void handle(const Request& request);
  void handle_command(const Request& request);
  void send(boost::beast::http::status status, const Json& body);
  void send_error(boost::beast::http::status status, const std::string& detail);
  void close();
  void drain();

  boost::beast::tcp_stream stream_;
  WorkerSupervisor& workers_;
  HttpLimits limits_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::shared_ptr<Response> response_;
  unsigned version_ = 11;    // of the request being answered
  bool keep_alive_ = false;  // of the request being answered
  std::string allow_;        // the Allow header of a 405 reply
};

}  // namespace kestro::svc
