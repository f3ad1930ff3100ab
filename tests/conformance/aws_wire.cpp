// aws-wire: shows what the client's protocol layer puts on the wire and what it reads back, so that it
// can be held against another implementation (the conformance test compares it with botocore).
//
//   aws-wire serialize SERVICE OPERATION [PARAMS_JSON]
//       the HTTP request (no signing): {"method", "path", "query": [[name, value]...],
//       "headers": [[name, value]...], "body", "body_base64"}
//   aws-wire parse SERVICE OPERATION STATUS HEADERS_JSON BODY_FILE
//       {"result": {...}} or {"error": {"kind", "code", "message", "http_status", "request_id"}}
//   aws-wire model SERVICE
//       the compiled-in model of the service
//   aws-wire batch
//       one JSON request per input line, one answer per output line:
//       {"id", "service", "operation", "params"}                   -> {"id", "request"} or {"id", "error"}
//       {"id", "service", "operation", "response": {"status", "headers": [[n, v]...], "body_base64"}}
//                                                                  -> {"id", "result"} or {"id", "error"}
//
// Members marked as idempotency tokens that the parameters leave out get IDEMPOTENCY_TOKEN below, so
// that a run is repeatable. Exit status: 0, or 2 on bad usage (an AWS error is an answer, not a failure).
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "kestro_core/cloud/aws/protocol/protocol.h"
#include "kestro_core/cloud/aws/protocol/service_model.h"
#include "kestro_core/cloud/aws/protocol/wire_text.h"

namespace {

using aws::Json;

constexpr const char* kIdempotencyToken = "aws-wire-idempotency-token";

Json error_json(const aws::AwsError& error) {
  static const char* kKinds[] = {"service", "transport", "parse", "credentials", "client"};
  return {{"kind", kKinds[static_cast<int>(error.kind)]},
          {"code", error.code},
          {"message", error.message},
          {"http_status", error.http_status},
          {"request_id", error.request_id}};
}

Json pairs_json(const std::vector<std::pair<std::string, std::string>>& pairs) {
  Json out = Json::array();
  for (const auto& [name, value] : pairs) out.push_back({name, value});
  return out;
}

Json serialize(const std::string& service, const std::string& operation, const Json& params) {
  const aws::ServiceModel* model = aws::ServiceModel::find(service);
  if (model == nullptr) return {{"error", {{"kind", "usage"}, {"message", "unknown service " + service}}}};
  aws::SerializeOptions options;
  options.idempotency_token = [] { return std::string(kIdempotencyToken); };
  auto request = aws::serialize_request(*model, operation, params, options);
  if (!request.ok()) return {{"error", error_json(request.error())}};
  const aws::HttpRequest& r = request.value();
  return {{"request",
           {{"method", r.method},
            {"path", r.path},
            {"query", pairs_json(r.query)},
            {"headers", pairs_json(r.headers)},
            {"body", r.body},  // for reading; bytes that are not UTF-8 show as U+FFFD
            {"body_base64", aws::protocol_detail::base64_encode(r.body)}}}};
}

Json parse(const std::string& service, const std::string& operation, const aws::HttpResponse& response) {
  const aws::ServiceModel* model = aws::ServiceModel::find(service);
  if (model == nullptr) return {{"error", {{"kind", "usage"}, {"message", "unknown service " + service}}}};
  auto result = aws::parse_response(*model, operation, response);
  if (!result.ok()) return {{"error", error_json(result.error())}};
  return {{"result", result.value()}};
}

aws::HttpResponse response_from(const Json& wire) {
  aws::HttpResponse response;
  response.status = wire.value("status", 200);
  if (wire.contains("headers")) {
    for (const auto& pair : wire["headers"]) {
      response.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  response.body = aws::protocol_detail::base64_decode(wire.value("body_base64", "")).value_or("");
  return response;
}

int run_batch() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    Json request = Json::parse(line, nullptr, false);
    Json answer;
    if (request.is_discarded() || !request.is_object()) {
      answer = {{"error", {{"kind", "usage"}, {"message", "input line is not a JSON object"}}}};
    } else if (request.contains("response")) {
      answer = parse(request.value("service", ""), request.value("operation", ""),
                     response_from(request["response"]));
    } else {
      answer = serialize(request.value("service", ""), request.value("operation", ""),
                         request.value("params", Json::object()));
    }
    answer["id"] = request.is_object() ? request.value("id", Json()) : Json();
    std::cout << answer.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  }
  std::cout.flush();
  return 0;
}

int usage() {
  std::cerr << "usage: aws-wire serialize SERVICE OPERATION [PARAMS_JSON]\n"
               "       aws-wire parse SERVICE OPERATION STATUS HEADERS_JSON BODY_FILE\n"
               "       aws-wire model SERVICE\n"
               "       aws-wire batch\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "batch") return run_batch();
  if (command == "model" && argc == 3) {
    const aws::ServiceModel* model = aws::ServiceModel::find(argv[2]);
    if (model == nullptr) return usage();
    std::cout << model->document().dump() << "\n";
    return 0;
  }
  if (command == "serialize" && (argc == 4 || argc == 5)) {
    Json params = argc == 5 ? Json::parse(argv[4], nullptr, false) : Json::object();
    if (params.is_discarded()) return usage();
    std::cout << serialize(argv[2], argv[3], params).dump(2, ' ', false, Json::error_handler_t::replace)
              << "\n";
    return 0;
  }
  if (command == "parse" && argc == 7) {
    Json headers = Json::parse(argv[5], nullptr, false);
    std::ifstream body_file(argv[6], std::ios::binary);
    if (headers.is_discarded() || !body_file) return usage();
    std::ostringstream body;
    body << body_file.rdbuf();
    aws::HttpResponse response;
    response.status = std::atoi(argv[4]);
    for (const auto& [name, value] : headers.items())
      response.headers.emplace_back(name, value.get<std::string>());
    response.body = body.str();
    std::cout << parse(argv[2], argv[3], response).dump(2, ' ', false, Json::error_handler_t::replace)
              << "\n";
    return 0;
  }
  return usage();
}
