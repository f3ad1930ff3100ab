/*
 * Tests spawn_worker and decode_worker_reply end to end with real forks. Each case drains the
 * reply pipe to end of file, reaps the child with a blocking waitpid and decodes the bytes and
 * status together. The cases cover a reply larger than a pipe buffer, the four failure forms, the
 * child's reset of descriptors and signal handlers, and the decoding of empty, cut-off and bare
 * replies.
 */
#include "kestro_svc/worker_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace kestro::svc {
namespace {

// What one worker left behind: the raw pipe bytes, its wait status and the decoded reply.
// run_worker returns the defaults when spawning fails.
struct Finished {
  std::string written;
  int wait_status = 0;
  Json reply;
};

// Runs a job in a worker and waits for it the blocking way (the service does the same on its loop).
Finished run_worker(const WorkerJob& job) {
  Result<SpawnedWorker> spawned = spawn_worker(job);
  EXPECT_TRUE(spawned.ok());
  Finished finished;
  if (!spawned.ok()) return finished;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(spawned.value().reply_fd, chunk, sizeof chunk)) > 0) finished.written.append(chunk, n);
  ::close(spawned.value().reply_fd);
  // The child is reaped only after the pipe reaches end of file. A child whose reply exceeds the
  // pipe buffer blocks in write until the pipe is drained, so waiting first would hang.
  EXPECT_EQ(::waitpid(spawned.value().pid, &finished.wait_status, 0), spawned.value().pid);
  finished.reply = decode_worker_reply(spawned.value().pid, finished.written, finished.wait_status);
  return finished;
}

TEST(SvcWorkerProcessTest, ReplyTravelsBackWhole) {
  // Larger than a pipe buffer, with non-ASCII text, so a short read or a re-encoding would show.
  std::string big(200000, 'x');
  Finished finished = run_worker([&] { return Json{{"status_code", 0}, {"output_msg", big + "é"}}; });
  ASSERT_TRUE(finished.reply.is_object()) << finished.reply.dump();
  EXPECT_EQ(finished.reply["output_msg"], big + "é");
}

TEST(SvcWorkerProcessTest, FailuresBecomeTheProcessingFailureString) {
  struct Case {
    const char* name;
    WorkerJob job;
    std::string expected_part;
  };
  const Case cases[] = {
      {"exception", []() -> Json { throw std::runtime_error("disk on fire"); },
       "[x] Processing failed. Error: disk on fire"},
      {"killed",
       []() -> Json {
         ::raise(SIGKILL);
         // Never reached; it only gives the lambda its Json return.
         return Json();
       },
       "terminated by signal 9"},
      {"crashed",
       []() -> Json {
         ::raise(SIGSEGV);
         return Json();
       },
       "terminated by signal 11"},
      {"exit", []() -> Json { ::_exit(3); }, "exited with status 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Finished finished = run_worker(c.job);
    ASSERT_TRUE(finished.reply.is_string()) << finished.reply.dump();
    std::string text = finished.reply.get<std::string>();
    // rfind starting at position 0 is a prefix check: it returns 0 only when the text begins with
    // the failure prefix.
    EXPECT_EQ(text.rfind("[x] Processing failed. Error: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.expected_part), std::string::npos) << text;
  }
}

void ignore_signal(int) {}

TEST(SvcWorkerProcessTest, ChildKeepsNoDescriptorsOrHandlersOfTheParent) {
  int made[2];
  ASSERT_EQ(::pipe(made), 0);
  // Without O_CLOEXEC and above the reply descriptor, like a socket the event loop holds.
  int stray[2] = {::fcntl(made[0], F_DUPFD, 40), ::fcntl(made[1], F_DUPFD, 40)};
  ::close(made[0]);
  ::close(made[1]);
  // A handler is installed in the parent so the test can check that the child resets it. In the
  // child, signal returns the previous handler, so SIG_DFL comes back only if the handler was
  // already the default.
  auto previous = ::signal(SIGTERM, ignore_signal);  // like the loop's stop handler
  Finished finished = run_worker([&] {
    // F_GETFD returns -1 for a descriptor that is not open, so true here means a stray copy
    // reached the child.
    bool open_read = ::fcntl(stray[0], F_GETFD) != -1;
    bool open_write = ::fcntl(stray[1], F_GETFD) != -1;
    return Json{{"stray_open", open_read || open_write},
                {"handler_default", ::signal(SIGTERM, SIG_DFL) == SIG_DFL}};
  });
  ::signal(SIGTERM, previous);
  ::close(stray[0]);
  ::close(stray[1]);
  ASSERT_TRUE(finished.reply.is_object()) << finished.reply.dump();
  EXPECT_EQ(finished.reply["stray_open"], false);
  EXPECT_EQ(finished.reply["handler_default"], true);
}

TEST(SvcWorkerProcessTest, DecodeTellsGarbledFromMissingReplies) {
  // 0 is the wait status of a normal exit with code 0, so only the written bytes decide these
  // cases.
  int clean_exit = 0;  // wait status of exit(0)
  EXPECT_NE(decode_worker_reply(42, "", clean_exit).get<std::string>().find("ended without a reply"),
            std::string::npos);
  // A reply cut off in the middle of an object is reported the same way as no reply at all.
  EXPECT_NE(decode_worker_reply(42, "R{\"trunc", clean_exit).get<std::string>().find("ended without a reply"),
            std::string::npos);
  // The bytes after the leading R are parsed as JSON, so a bare string is also a valid reply.
  EXPECT_EQ(decode_worker_reply(42, "R\"plain\"", clean_exit), Json("plain"));
}

}  // namespace
}  // namespace kestro::svc
