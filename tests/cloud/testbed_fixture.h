// CloudTestBed: the cloud test bed (moto with our extensions) as a child process of a C++ test.
//
// Ownership: a CloudTestBed owns one runner process (KESTRO_PYTHON tests/cloud/run_testbed.py) and the
// pipe to its standard input. Destroying the object stops the process; if the test program dies
// instead, the runner sees its standard input close and stops by itself, so no server outlives a test.
//
// Thread-safety: start() may be called from any thread. One object is meant to be used by one test
// thread; control() is safe to call concurrently because every call opens its own connection.
//
// Results: start() gives the running test bed, or nullptr after printing the reason to stderr (the
// interpreter is missing, the runner failed, or it did not announce its address within 60 seconds).
// control() gives the parsed JSON reply of the control API, or a null JSON value on any failure.
#ifndef KESTRO_TESTS_CLOUD_TESTBED_FIXTURE_H_
#define KESTRO_TESTS_CLOUD_TESTBED_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kestro::testing {

class CloudTestBed {
 public:
  // Starts the runner on a loopback port it picks, waits until it answers, and returns it; nullptr with
  // a printed reason on failure.
  static std::unique_ptr<CloudTestBed> start();
  ~CloudTestBed();  // stops the server process cleanly

  CloudTestBed(const CloudTestBed&) = delete;
  CloudTestBed& operator=(const CloudTestBed&) = delete;

  const std::string& endpoint() const;  // "http://127.0.0.1:PORT"

  // Control API call: method "GET"/"POST"/..., path under the control prefix ("/faults", "/reset" ...);
  // returns the parsed JSON reply (null on failure).
  nlohmann::ordered_json control(const std::string& method, const std::string& path,
                                 const nlohmann::ordered_json& body = nullptr);
  void reset();  // state and faults back to empty

  // Environment for a child process (a built program) pointed at this test bed: AWS_ENDPOINT_URL,
  // AWS_EC2_METADATA_SERVICE_ENDPOINT, the test key pair, AWS_DEFAULT_REGION=us-east-1 ... as
  // "NAME=value" strings; export_environment() does setenv() of the same (and unsets the variables
  // that would override them, such as AWS_PROFILE and AWS_SESSION_TOKEN) for in-process tests.
  std::vector<std::string> environment() const;
  void export_environment() const;

  // The test key pair the signature check accepts (account 123456789012).
  static constexpr const char* kAccessKeyId = "AKIAKESTROTESTBED001";
  static constexpr const char* kSecretAccessKey = "kestro/testbed/secret/key/0123456789abcdef";

 private:
  CloudTestBed(pid_t pid, int stdin_fd, std::string endpoint);

  pid_t pid_;
  int stdin_fd_;  // write end of the runner's standard input; closing it asks the runner to stop
  std::string endpoint_;
};

// A test suite that shares one test bed among its cases: started once before the suite, stopped
// after it, and reset before every case.
class SharedTestBedTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bed_ = CloudTestBed::start(); }
  static void TearDownTestSuite() { bed_.reset(); }
  void SetUp() override {
    ASSERT_NE(bed_, nullptr) << "the cloud test bed did not start";
    bed_->reset();
  }

  static inline std::unique_ptr<CloudTestBed> bed_;
};

}  // namespace kestro::testing

#endif  // KESTRO_TESTS_CLOUD_TESTBED_FIXTURE_H_
