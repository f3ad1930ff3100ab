// One worker process: fork, run a job in the child, send its reply back over a pipe.
//
// The child gets a clean start: default signal handling, no inherited descriptors except standard
// input, output and error and the write end of its reply pipe, and a parent-death signal so it never
// outlives the service. It never touches the parent's event loop objects and leaves with _exit.
// Not thread-safe: call from the service's single thread (fork in a multi-threaded parent is unsafe).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "kestro_core/command/json_text.h"
#include "kestro_core/command/result.h"

namespace kestro::svc {

// A running worker: its process id and the read end of its reply pipe (owned by the caller, who closes
// it).
struct SpawnedWorker {
  pid_t pid = -1;
  int reply_fd = -1;
};

// The job a worker runs: returns the reply. An exception it throws becomes the processing failure
// with the exception's text.
using WorkerJob = std::function<Json()>;

// Forks a worker that runs `job`. Success: the worker. Failure: why the pipe or the process could not
// be made (for example the process limit), ready to put after "Error: ".
Result<SpawnedWorker> spawn_worker(const WorkerJob& job);

// The reply of a finished worker from what it wrote to its pipe and its wait status: the job's reply
// when it exited normally after writing one, else the processing-failure string naming what happened
// (killed by a signal, a non-zero exit, no reply, or the job's exception).
Json decode_worker_reply(pid_t pid, std::string_view written, int wait_status);

// ⌊1.5 × CPUs⌋, or 1 when the number of CPUs is unknown: the pool size the command endpoint reports.
unsigned process_pool_size();

}  // namespace kestro::svc
