// A scripted HTTP/1.1 server on 127.0.0.1 for unit tests of the transport and of anything that makes
// HTTP calls (retries, instance metadata). Each request goes to a handler that says what to send back:
// a whole reply, a reply cut short, or nothing at all (the connection stays open until the server
// stops). Connections are kept alive, so tests can count how many the client opened.
// Thread-safe: the server runs one thread per connection.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestro_core/cloud/aws/http_types.h"

namespace aws::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query as sent
  HeaderList headers;
  std::string body;
};

struct ScriptedReply {
  std::string raw;           // bytes written back as they are
  bool close_after = false;  // close the connection once written
  bool hang = false;         // write nothing and keep the connection open

  // A complete reply with Content-Length.
  static ScriptedReply http(int status, std::string body, HeaderList headers = {});
  // Headers announcing `announced` bytes, then only `body`, then the connection closes.
  static ScriptedReply cut_short(std::string body, std::size_t announced);
  static ScriptedReply never_answer();
};

class LocalHttpServer {
 public:
  using Handler = std::function<ScriptedReply(const ReceivedRequest&)>;

  explicit LocalHttpServer(Handler handler);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:PORT"
  int port() const { return port_; }
  int connections() const { return connections_.load(); }
  std::vector<ReceivedRequest> requests() const;

 private:
  void accept_loop();
  void serve(int fd);                // until the peer closes, a reply closes, or the server stops
  bool wait_readable(int fd) const;  // false once the server stops

  Handler handler_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace aws::testing
