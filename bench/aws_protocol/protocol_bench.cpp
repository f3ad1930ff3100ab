// aws-protocol-bench: client-side CPU cost of one AWS call in this client: serialize the input (with
// its checks), sign the request (when the client's signer is built in), parse the reply.
//
//   aws-protocol-bench CASES_JSON [SECONDS]
//
// CASES_JSON is an array of {"name", "service", "operation", "params", "status", "headers": [[n, v]...],
// "body"} (run_bench.py writes it). Each case runs for about SECONDS of CPU time (default 0.5) after a
// warm-up, once with the protocol layer alone (serialize and parse) and once with signing as well;
// one JSON line per case: {"name", "protocol_ns", "call_ns", "signed"}.
#include <time.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>

#include "kestro_core/cloud/aws/protocol/protocol.h"
#include "kestro_core/cloud/aws/protocol/service_model.h"
#ifdef KESTRO_BENCH_SIGN
#include "kestro_core/cloud/aws/sigv4_signer.h"
#endif

namespace {

using aws::Json;

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Case {
  std::string name, service, operation;
  Json params;
  aws::HttpResponse reply;
  const aws::ServiceModel* model = nullptr;
};

// One call's client-side work; false when any step fails (the benchmark then stops).
bool one_call(const Case& c, bool sign) {
  auto request = aws::serialize_request(*c.model, c.operation, c.params);
  if (!request.ok()) return false;
#ifdef KESTRO_BENCH_SIGN
  if (!sign) return aws::parse_response(*c.model, c.operation, c.reply).ok();
  aws::HttpRequest& http = request.value();
  http.headers.emplace_back("Host", c.model->endpoint_prefix() + ".eu-west-1.amazonaws.com");
  aws::Credentials credentials{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", std::nullopt,
                               "static"};
  bool s3 = c.service == "s3";
  aws::SigningOptions options{"eu-west-1", c.model->signing_name(), s3, s3};
  aws::sign_request(http, credentials, options, std::chrono::system_clock::now());
#endif
  return aws::parse_response(*c.model, c.operation, c.reply).ok();
}

// CPU nanoseconds per call over about `seconds`, after a warm-up.
double time_calls(const Case& c, bool sign, double seconds) {
  for (int i = 0; i < 50; ++i) one_call(c, sign);
  long calls = 0;
  double start = cpu_seconds(), now = start;
  while (now - start < seconds) {
    for (int i = 0; i < 20; ++i) one_call(c, sign);
    calls += 20;
    now = cpu_seconds();
  }
  return (now - start) * 1e9 / static_cast<double>(calls);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: aws-protocol-bench CASES_JSON [SECONDS]\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  Json cases = Json::parse(in, nullptr, false);
  double seconds = argc > 2 ? std::stod(argv[2]) : 0.5;
  if (!cases.is_array()) {
    std::cerr << "cases file does not read\n";
    return 2;
  }
#ifdef KESTRO_BENCH_SIGN
  const bool signing = true;
#else
  const bool signing = false;
#endif
  for (const Json& entry : cases) {
    Case c{entry["name"], entry["service"], entry["operation"], entry["params"], {}, nullptr};
    c.model = aws::ServiceModel::find(c.service);
    c.reply.status = entry["status"];
    for (const auto& header : entry["headers"]) c.reply.headers.emplace_back(header[0], header[1]);
    c.reply.body = entry["body"];
    if (c.model == nullptr || !one_call(c, signing)) {
      std::cerr << c.name << ": the call fails\n";
      return 1;
    }
    Json line = {{"name", c.name},
                 {"protocol_ns", time_calls(c, false, seconds)},
                 {"call_ns", time_calls(c, signing, seconds)},
                 {"signed", signing}};
    std::cout << line.dump() << std::endl;
  }
  return 0;
}
