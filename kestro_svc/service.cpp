#include "kestro_svc/service.h"

#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <exception>
#include <memory>

#include "kestro_core/command/output.h"
#include "kestro_svc/worker_supervisor.h"

namespace kestro::svc {
namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;

// Accepts connections and hands each to an HttpSession. When accept fails for lack of descriptors,
// it pauses instead of spinning on the same error.
class Listener {
 public:
  Listener(boost::asio::io_context& io, WorkerSupervisor& workers, const HttpLimits& limits)
      : io_(io), acceptor_(io), pause_(io), workers_(workers), limits_(limits) {}

  Status listen(const tcp::endpoint& endpoint) {
    error_code error;
    acceptor_.open(endpoint.protocol(), error);
    if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(boost::asio::socket_base::max_listen_connections, error);
    if (error) return Status::failure(error.message());
    accept();
    return ok_status();
  }

  void stop() {
    error_code ignored;
    acceptor_.close(ignored);
    pause_.cancel();
  }

 private:
  void accept() {
    acceptor_.async_accept(io_, [this](const error_code& error, tcp::socket socket) {
      if (error == boost::asio::error::operation_aborted) return;
      if (error) {
        pause_.expires_after(std::chrono::milliseconds(100));
        pause_.async_wait([this](const error_code& wait_error) {
          if (!wait_error) accept();
        });
        return;
      }
      std::make_shared<HttpSession>(std::move(socket), workers_, limits_)->start();
      accept();
    });
  }

  boost::asio::io_context& io_;
  tcp::acceptor acceptor_;
  boost::asio::steady_timer pause_;
  WorkerSupervisor& workers_;
  HttpLimits limits_;
};

}  // namespace

Status run_service(const ServiceOptions& options) {
  error_code error;
  boost::asio::ip::address address = boost::asio::ip::make_address(options.address, error);
  if (error) return Status::failure(error.message());
  try {
    boost::asio::io_context io(1);
    WorkerSupervisor workers(io);
    Listener listener(io, workers, options.limits);
    boost::asio::signal_set stop_signals(io, SIGINT, SIGTERM);
    Status listening = listener.listen(tcp::endpoint(address, options.port));
    if (!listening.ok()) return listening;
    print_line("[*] Serving HTTP on " + options.address + ":" + std::to_string(options.port) + ".");
    stop_signals.async_wait([&](const error_code& wait_error, int) {
      if (wait_error) return;
      listener.stop();
      workers.stop();
      io.stop();
    });
    io.run();
    workers.stop();
    return ok_status();
  } catch (const std::exception& failure) {
    // Asio reports a broken event loop (for example no epoll descriptor left) only by throwing.
    return Status::failure(failure.what());
  }
}

}  // namespace kestro::svc
