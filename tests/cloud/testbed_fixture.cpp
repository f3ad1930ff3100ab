/*
 * Starts the test bed runner as a child with posix_spawnp, with one pipe to its standard input and
 * one from its standard output. The endpoint comes from the address line the runner prints on its
 * output. Control calls go over HTTP with curl to paths under the control prefix. The object holds
 * the write end of the stdin pipe for the runner's whole life. The destructor closes it, then
 * stops the process with SIGTERM, and with SIGKILL if a time limit passes. environment() and
 * export_environment() hand the endpoint and the test credentials to the code under test.
 */
#include "testbed_fixture.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

// The current process environment, passed whole to the spawned runner.
extern char** environ;

namespace kestro::testing {
namespace {

constexpr const char* kUrlPrefix = "KESTRO_TESTBED_URL=";
constexpr const char* kControlPrefix = "/_kestro";
constexpr int kStartTimeoutMs = 60000;  // moto's first import on a cold, busy CI machine is slow
constexpr int kStopTimeoutMs = 10000;

// The interpreter found at configure time; KESTRO_PYTHON in the environment overrides it.
std::string python_interpreter() {
  // An empty KESTRO_PYTHON counts as unset, so the configure-time path is used instead.
  if (const char* env = std::getenv("KESTRO_PYTHON"); env != nullptr && *env != '\0') return env;
  return KESTRO_PYTHON;
}

std::string runner_path() { return std::string(KESTRO_SOURCE_DIR) + "/tests/cloud/run_testbed.py"; }

// Reads the runner's standard output until the address line arrives. Returns the URL, or an empty
// string when the runner closed its output or the time ran out.
std::string read_announced_url(int fd) {
  std::string buffer;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd{fd, POLLIN, 0};
    // poll returns 0 on time out and -1 on error; either ends the wait with an empty URL. The
    // timeout is recomputed each round, so the total wait stays within kStartTimeoutMs.
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[512];
    ssize_t n = read(fd, chunk, sizeof chunk);
    // 0 means the runner closed its output, for example because it exited before announcing an
    // address.
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    // Scans each complete line. start ends just past the last newline, so the erase below keeps
    // only a partial line for the next read. Example: for "ab\ncd", "cd" is kept.
    for (size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = buffer.substr(start, end - start);
      // Only a line that starts with the prefix counts; the URL is the rest of that line, without
      // the newline.
      if (line.rfind(kUrlPrefix, 0) == 0) return line.substr(std::strlen(kUrlPrefix));
    }
    buffer.erase(0, start);
  }
  return "";
}

// Waits for the child to exit; true when it did within the time limit.
bool wait_for_exit(pid_t pid, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    // An error other than EINTR, such as ECHILD when the child was already reaped, counts as
    // exited, so the caller does not wait out the full timeout.
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The loop polls every 20 ms because waitpid has no timeout of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// curl write callback: it accepts all size × count bytes, because returning fewer makes curl abort
// the transfer with an error.
size_t append_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

CloudTestBed::CloudTestBed(pid_t pid, int stdin_fd, std::string endpoint)
    : pid_(pid), stdin_fd_(stdin_fd), endpoint_(std::move(endpoint)) {}

std::unique_ptr<CloudTestBed> CloudTestBed::start() {
  // Both pipes are close-on-exec in this process, so children that later tests spawn do not hold the
  // runner's standard input open (the runner stops when the last writer goes away).
  int in_pipe[2];
  int out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return nullptr;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, dup2 puts the pipe ends on stdin and stdout. The copies made by dup2 do not
  // carry O_CLOEXEC, while the original descriptors close at exec.
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  std::string python = python_interpreter();
  std::string runner = runner_path();
  std::vector<char*> argv = {python.data(),
                             runner.data(),
                             const_cast<char*>("--host"),
                             const_cast<char*>("127.0.0.1"),
                             const_cast<char*>("--port"),
                             const_cast<char*>("0"),
                             nullptr};
  pid_t pid = 0;
  // posix_spawnp searches PATH when the interpreter name has no slash. rc is an error number
  // itself, not -1 with errno set.
  int rc = posix_spawnp(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends. This way end of file on out_pipe[0] arrives when the
  // runner closes its output, and the runner's stdin stays open only through in_pipe[1].
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    std::fprintf(stderr, "cloud test bed: cannot run %s: %s\n", python.c_str(), std::strerror(rc));
    close(in_pipe[1]);
    close(out_pipe[0]);
    return nullptr;
  }
  std::string url = read_announced_url(out_pipe[0]);
  // The runner writes nothing else to its standard output.
  close(out_pipe[0]);
  // The bed is created before the checks below, so each failure return destroys it and stops the
  // runner that is already running.
  std::unique_ptr<CloudTestBed> bed(new CloudTestBed(pid, in_pipe[1], url));
  if (url.empty()) {
    std::fprintf(stderr, "cloud test bed: %s %s did not announce its address\n", python.c_str(),
                 runner.c_str());
    return nullptr;
  }
  // A health check confirms the server answers before the bed is handed out; control() gives null
  // on any failure.
  if (bed->control("GET", "/health").is_null()) {
    std::fprintf(stderr, "cloud test bed: no answer from %s\n", url.c_str());
    return nullptr;
  }
  return bed;
}

CloudTestBed::~CloudTestBed() {
  // stdin is closed first, as a stop request of its own; SIGTERM follows for a runner that has not
  // stopped yet.
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Example: a runner that ignores SIGTERM is waited for up to 10 s, then killed and waited for up
  // to 10 s more.
  if (!wait_for_exit(pid_, kStopTimeoutMs)) {
    std::fprintf(stderr, "cloud test bed: runner %d did not stop, killing it\n", static_cast<int>(pid_));
    kill(pid_, SIGKILL);
    wait_for_exit(pid_, kStopTimeoutMs);
  }
}

const std::string& CloudTestBed::endpoint() const { return endpoint_; }

nlohmann::ordered_json CloudTestBed::control(const std::string& method, const std::string& path,
                                             const nlohmann::ordered_json& body) {
  CURL* curl = curl_easy_init();
  // Returns JSON null here, the same as for every other failure.
  if (curl == nullptr) return nullptr;
  std::string url = endpoint_ + kControlPrefix + path;
  std::string request_body = body.is_null() ? "" : body.dump();
  std::string reply;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // The no-proxy setting covers every host, so a proxy set in the environment cannot intercept the
  // loopback requests.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  if (!body.is_null()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request_body.c_str());
    // An explicit size is given so curl does not measure the body with strlen.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request_body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // status stays 0 when no response arrived, and that case also fails the check below.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Any transport error or non-2xx status gives null; the reply body is printed to help with
  // diagnosis.
  if (rc != CURLE_OK || status < 200 || status >= 300) {
    std::fprintf(stderr, "cloud test bed: %s %s failed: %s (HTTP %ld) %s\n", method.c_str(), path.c_str(),
                 curl_easy_strerror(rc), status, reply.c_str());
    return nullptr;
  }
  return nlohmann::ordered_json::parse(reply, nullptr, /*allow_exceptions=*/false);
}

// The result is not checked, so a failed reset shows only as the failure line on stderr.
void CloudTestBed::reset() { control("POST", "/reset"); }

std::vector<std::string> CloudTestBed::environment() const {
  return {
      "AWS_ENDPOINT_URL=" + endpoint_,
      "AWS_EC2_METADATA_SERVICE_ENDPOINT=" + endpoint_ + "/",
      std::string("AWS_ACCESS_KEY_ID=") + kAccessKeyId,
      std::string("AWS_SECRET_ACCESS_KEY=") + kSecretAccessKey,
      "AWS_DEFAULT_REGION=us-east-1",
      "AWS_REGION=us-east-1",
  };
}

void CloudTestBed::export_environment() const {
  // These variables are unset first so that a profile or session token from the caller's
  // environment cannot take precedence over the exported values.
  for (const char* name : {"AWS_PROFILE", "AWS_SESSION_TOKEN", "AWS_EC2_METADATA_DISABLED"}) unsetenv(name);
  for (const std::string& entry : environment()) {
    size_t eq = entry.find('=');
    // Each entry is split at the first '=', so a value may itself contain '='.
    setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
  }
}

}  // namespace kestro::testing
