// What the client itself costs per request, apart from the protocol layer (benchmarked in
// bench/aws_protocol): SigV4 signing, and one request through the curl transport to a local
// keep-alive server, with the connection reused (one transport for the command, as the client does) and
// with a new connection each time. Prints one line per measure: name, iterations, microseconds each.
//
//   aws-client-bench [--requests N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestro_core/cloud/aws/http_transport.h"
#include "kestro_core/cloud/aws/sigv4_signer.h"
#include "tests/unit/aws/local_http_server.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
void measure(const char* name, int iterations, F&& body) {
  auto start = Clock::now();
  for (int i = 0; i < iterations; ++i) body(i);
  double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / iterations;
  std::printf("%-28s %8d  %10.2f us\n", name, iterations, micros);
}

aws::HttpRequest describe_instances() {
  return {"POST",
          "/",
          {},
          {{"Host", "ec2.us-west-2.amazonaws.com"},
           {"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}},
          "Action=DescribeInstances&Version=2016-11-15&Filter.1.Name=tag%3Akestro_stack_id&Filter.1.Value.1="
          "k8s-abcdefghijklm&Filter.2.Name=instance-state-name&Filter.2.Value.1=running"};
}

}  // namespace

int main(int argc, char** argv) {
  int requests = 2000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--requests") == 0) requests = std::atoi(argv[i + 1]);
  }
  aws::Credentials credentials{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", {}, "static"};
  const auto now = std::chrono::system_clock::now();
  measure("sign (ec2 query POST)", requests * 10, [&](int) {
    aws::HttpRequest request = describe_instances();
    aws::sign_request(request, credentials, {"us-west-2", "ec2"}, now);
  });

  const std::string reply_body(2048, 'x');
  aws::testing::LocalHttpServer server(
      [&](const auto&) { return aws::testing::ScriptedReply::http(200, reply_body); });
  const aws::RequestTimeouts timeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(5000)};
  auto shared = aws::make_curl_transport();
  measure("request, connection reused", requests, [&](int) {
    if (!shared->send(server.base_url(), describe_instances(), timeouts).ok()) std::abort();
  });
  const int reused_connections = server.connections();
  measure("request, new connection", requests, [&](int) {
    if (!aws::make_curl_transport()->send(server.base_url(), describe_instances(), timeouts).ok())
      std::abort();
  });
  std::printf("connections opened: %d for the reused run, %d for the other\n", reused_connections,
              server.connections() - reused_connections);
  return 0;
}
