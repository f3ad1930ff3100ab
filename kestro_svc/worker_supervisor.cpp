/*
 * Drives worker processes from the event loop. run_command forks one worker per request and
 * registers it by pid. read_reply drains the worker's pipe with chained async reads, and the
 * SIGCHLD wait reaps children with waitpid. Both paths end in finish_if_done, which passes on the
 * decoded reply only once the pipe has reached end of file and the wait status is known, whichever
 * happens last. The shared_ptr captured by each read keeps a Worker alive after it has left the
 * map.
 */
#include "kestro_svc/worker_supervisor.h"

#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <optional>
#include <string>

#include "kestro_core/command/output.h"
#include "kestro_svc/command_job.h"
#include "kestro_svc/worker_process.h"

namespace kestro::svc {

// Per-worker state shared by the read path and the reap path; pipe_closed and wait_status are the
// two conditions finish_if_done waits for.
struct WorkerSupervisor::Worker {
  Worker(boost::asio::io_context& io, pid_t worker_pid, int reply_fd, ReplyHandler handler)
      : pid(worker_pid), pipe(io, reply_fd), on_reply(std::move(handler)) {}

  pid_t pid;
  boost::asio::posix::stream_descriptor pipe;
  std::array<char, 16384> chunk{};
  std::string written;
  bool pipe_closed = false;
  std::optional<int> wait_status;
  ReplyHandler on_reply;
};

WorkerSupervisor::WorkerSupervisor(boost::asio::io_context& io) : io_(io), child_signals_(io, SIGCHLD) {
  // The SIGCHLD set is registered in the initializer list, before any worker is forked. This call
  // arms the first wait, and each handler arms the next one.
  wait_for_signal();
}

WorkerSupervisor::~WorkerSupervisor() { stop(); }

void WorkerSupervisor::run_command(Json request, ReplyHandler on_reply) {
  print_line("[*] Process pool size: " + std::to_string(process_pool_size()) + ".");
  WorkerJob job = [request = std::move(request)]() { return run_command_job(request); };
  Result<SpawnedWorker> spawned = spawn_worker(job);
  if (!spawned.ok()) {
    // A spawn failure still answers through on_reply, but the call is posted, so the handler never
    // runs inside run_command itself.
    Json reply = processing_failure_reply(spawned.message());
    print_line(reply.get<std::string>());
    boost::asio::post(io_, [reply = std::move(reply), on_reply = std::move(on_reply)]() { on_reply(reply); });
    return;
  }
  auto worker =
      std::make_shared<Worker>(io_, spawned.value().pid, spawned.value().reply_fd, std::move(on_reply));
  // The worker is registered before the first read, so reap_children can match its pid even if the
  // child ends first.
  workers_.emplace(worker->pid, worker);
  read_reply(worker);
}

void WorkerSupervisor::read_reply(const std::shared_ptr<Worker>& worker) {
  worker->pipe.async_read_some(boost::asio::buffer(worker->chunk),
                               [this, worker](const boost::system::error_code& error, std::size_t n) {
                                 // After stop() closes the pipe, the aborted read is dropped and
                                 // on_reply is not called. An abort at any other time falls
                                 // through and counts as end of input.
                                 if (error == boost::asio::error::operation_aborted && stopped_) return;
                                 // Bytes are appended before the error is checked, so any bytes
                                 // that arrive together with an error are kept; at end of file n
                                 // is 0.
                                 worker->written.append(worker->chunk.data(), n);
                                 if (!error) {
                                   read_reply(worker);
                                   return;
                                 }
                                 // End of file, or any read error: either way nothing more will come from
                                 // this worker.
                                 worker->pipe_closed = true;
                                 boost::system::error_code ignored;
                                 worker->pipe.close(ignored);
                                 finish_if_done(worker);
                               });
}

void WorkerSupervisor::wait_for_signal() {
  child_signals_.async_wait([this](const boost::system::error_code& error, int) {
    // Any error, including cancellation by stop(), ends the chain because the wait is not armed
    // again.
    if (error) return;
    reap_children();
    wait_for_signal();
  });
}

void WorkerSupervisor::reap_children() {
  // SIGCHLD deliveries merge, so one signal may stand for several ended children.
  for (;;) {
    int status = 0;
    // With pid -1 and WNOHANG, any ended child is reaped without blocking. A result of 0 means no
    // more ended children; -1 means there are no children.
    pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    auto found = workers_.find(pid);
    // Children not in the map are still reaped by this waitpid, so they do not stay zombies, but
    // there is nothing to pass on for them.
    if (found == workers_.end()) continue;
    std::shared_ptr<Worker> worker = found->second;
    worker->wait_status = status;
    finish_if_done(worker);
  }
}

void WorkerSupervisor::finish_if_done(const std::shared_ptr<Worker>& worker) {
  // Example: the pipe reaches end of file first while wait_status is still empty, so this returns.
  // The later SIGCHLD reap calls it again with both set.
  if (!worker->pipe_closed || !worker->wait_status) return;
  // The worker is erased before the handler runs, so a handler that starts another command sees
  // running() without this worker.
  workers_.erase(worker->pid);
  Json reply = decode_worker_reply(worker->pid, worker->written, *worker->wait_status);
  if (reply.is_string()) print_line(reply.get<std::string>());
  // The handler is moved to a local, so the Worker no longer holds it once it has been called.
  ReplyHandler on_reply = std::move(worker->on_reply);
  on_reply(std::move(reply));
}

void WorkerSupervisor::stop() {
  if (stopped_) return;
  stopped_ = true;
  boost::system::error_code ignored;
  child_signals_.cancel(ignored);
  // Every worker is killed before any is waited for, so the waits below do not hold up live
  // processes one after another.
  for (auto& [pid, worker] : workers_) ::kill(pid, SIGKILL);
  for (auto& [pid, worker] : workers_) {
    if (!worker->wait_status) {
      int status = 0;
      // A blocking waitpid, retried on EINTR, reaps each killed worker whose status the SIGCHLD
      // path had not collected yet.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    // Closing the pipe cancels its pending read; that handler then sees operation_aborted with
    // stopped_ set and returns.
    worker->pipe.close(ignored);
  }
  workers_.clear();
}

}  // namespace kestro::svc
