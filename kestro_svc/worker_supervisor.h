// Runs commands in worker processes without blocking the service's event loop.
//
// For each command the supervisor forks one worker (spawn_worker), reads its reply pipe through the
// loop, and reaps it on SIGCHLD; the reply is handed on once both the pipe has closed and the exit
// status is known, so a worker that dies half-way is always told apart from one that replied. Every
// child of the service is reaped (no zombies). stop() kills and reaps the workers still running.
// Not thread-safe: lives on the service's single-threaded io_context.
#pragma once

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <functional>
#include <map>
#include <memory>

#include "kestro_core/command/json_text.h"

namespace kestro::svc {

class WorkerSupervisor {
 public:
  // Called on the loop with the reply: the record, or the processing-failure string.
  using ReplyHandler = std::function<void(Json reply)>;

  explicit WorkerSupervisor(boost::asio::io_context& io);
  ~WorkerSupervisor();
  WorkerSupervisor(const WorkerSupervisor&) = delete;
  WorkerSupervisor& operator=(const WorkerSupervisor&) = delete;

  // Prints the pool-size line, then runs the API request `request` in a new worker. `on_reply` is
  // called exactly once, later on the loop (also when no worker could be started), unless stop() comes
  // first.
  void run_command(Json request, ReplyHandler on_reply);

  // Kills every running worker with SIGKILL and waits for each; pending handlers are dropped. Also
  // done by the destructor.
  void stop();

  std::size_t running() const { return workers_.size(); }

 private:
  struct Worker;

  void wait_for_signal();
  void reap_children();
  void read_reply(const std::shared_ptr<Worker>& worker);
  void finish_if_done(const std::shared_ptr<Worker>& worker);

  boost::asio::io_context& io_;
  boost::asio::signal_set child_signals_;
  std::map<pid_t, std::shared_ptr<Worker>> workers_;
  bool stopped_ = false;
};

}  // namespace kestro::svc
