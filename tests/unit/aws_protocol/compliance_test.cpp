// AWS's protocol compliance cases (protocol-tests/{input,output}-<protocol>.json), each with its own
// small model, run through serialize_request and parse_response. Reference data outside the repository:
// KESTRO_AWS_REFERENCE, else ../shared/aws beside the source tree; skipped when absent.
//
// What is compared, and what a case needs that lies outside the protocol layer (those cases are
// skipped with their reason and counted):
//   input   method; path; query parameters as a set of name/value pairs; the body (form text exactly,
//           JSON and XML by content); every expected header, Content-Type by media type (this client
//           adds "; charset=utf-8" to form bodies, as botocore does); forbidden headers absent.
//           Content-Length is the transport's. The host (endpoint prefixes, custom endpoint paths) is
//           the endpoint layer's, and no operation of this client uses request compression.
//   output  the result document, timestamps as instants and blobs by their bytes; for error replies
//           the code and message (an AwsError has no place for an error shape's other members).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "kestro_core/cloud/aws/protocol/protocol.h"
#include "kestro_core/cloud/aws/protocol/service_model.h"
#include "kestro_core/cloud/aws/protocol/shape_ref.h"
#include "kestro_core/cloud/aws/protocol/timestamp.h"
#include "kestro_core/cloud/aws/protocol/wire_text.h"

namespace aws {
namespace {

namespace pd = protocol_detail;
namespace fs = std::filesystem;

fs::path reference_dir() {
  if (const char* env = std::getenv("KESTRO_AWS_REFERENCE")) return env;
  return fs::path(KESTRO_SOURCE_DIR) / ".." / "shared" / "aws";
}

Json load_cases(const std::string& file) {
  std::ifstream in(reference_dir() / "protocol-tests" / file);
  if (!in) return Json();
  return Json::parse(in, nullptr, false);
}

// The model of one case: the suite's metadata and shapes, the case's operation.
Outcome<ServiceModel> case_model(const Json& suite, const Json& given) {
  Json document = {{"metadata", suite["metadata"]}, {"shapes", suite.value("shapes", Json::object())}};
  document["operations"][given.value("name", "OperationName")] = given;
  return ServiceModel::from_json(document);
}

// Case parameters give blobs as raw text; documents carry them as base64.
Json blobs_to_base64(const pd::ShapeRef& shape, const Json& value) {
  if (!shape || value.is_null()) return value;
  std::string_view type = shape.type();
  if (type == "blob" && value.is_string()) return pd::base64_encode(value.get<std::string>());
  Json out = value;
  if (type == "structure" && value.is_object() && !shape.is_document()) {
    for (auto& [name, member] : out.items()) member = blobs_to_base64(shape.member_named(name), member);
  } else if (type == "list" && value.is_array()) {
    for (auto& item : out) item = blobs_to_base64(shape.member(), item);
  } else if (type == "map" && value.is_object()) {
    for (auto& [key, item] : out.items()) item = blobs_to_base64(shape.value(), item);
  }
  return out;
}

// Results carry timestamps as ISO text and blobs as base64; the cases as epoch numbers and raw text.
Json comparable_result(const pd::ShapeRef& shape, const Json& value) {
  if (!shape || value.is_null()) return value;
  std::string_view type = shape.type();
  if (type == "timestamp" && value.is_string()) {
    auto ts = pd::parse_timestamp(value.get<std::string>());
    return ts ? Json(static_cast<double>(ts->seconds) + ts->micros / 1e6) : value;
  }
  if (type == "blob" && value.is_string()) return pd::base64_decode(value.get<std::string>()).value_or("?");
  Json out = value;
  if (type == "structure" && value.is_object() && !shape.is_document()) {
    for (auto& [name, member] : out.items()) member = comparable_result(shape.member_named(name), member);
  } else if (type == "list" && value.is_array()) {
    for (auto& item : out) item = comparable_result(shape.member(), item);
  } else if (type == "map" && value.is_object()) {
    for (auto& [key, item] : out.items()) item = comparable_result(shape.value(), item);
  }
  return out;
}

// Equality with numbers compared as values (1398796238 == 1.398796238E9).
bool same_value(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    double x = a.get<double>(), y = b.get<double>();
    return std::fabs(x - y) <= 1e-6 * std::max(1.0, std::fabs(y));
  }
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      if (!b.contains(key) || !same_value(value, b[key])) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_value(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// XML compared by content: names, attributes as a set, text without layout whitespace, children in order.
bool same_xml_node(const pugi::xml_node& a, const pugi::xml_node& b) {
  if (std::string_view(a.name()) != b.name() || std::string(a.child_value()) != b.child_value()) return false;
  std::set<std::pair<std::string, std::string>> attrs_a, attrs_b;
  for (auto attr : a.attributes()) attrs_a.emplace(attr.name(), attr.value());
  for (auto attr : b.attributes()) attrs_b.emplace(attr.name(), attr.value());
  if (attrs_a != attrs_b) return false;
  auto child_a = a.first_child(), child_b = b.first_child();
  auto next_element = [](pugi::xml_node node) {
    while (node && node.type() != pugi::node_element) node = node.next_sibling();
    return node;
  };
  for (child_a = next_element(child_a), child_b = next_element(child_b); child_a || child_b;
       child_a = next_element(child_a.next_sibling()), child_b = next_element(child_b.next_sibling())) {
    if (!child_a || !child_b || !same_xml_node(child_a, child_b)) return false;
  }
  return true;
}

bool same_body(const std::string& protocol, const std::string& actual, const std::string& expected) {
  if (actual == expected) return true;
  if (protocol == "json" || protocol == "rest-json") {
    Json a = Json::parse(actual, nullptr, false), e = Json::parse(expected, nullptr, false);
    return !a.is_discarded() && !e.is_discarded() && same_value(a, e);
  }
  if (protocol == "rest-xml") {
    pugi::xml_document a, e;
    if (!a.load_string(actual.c_str()) || !e.load_string(expected.c_str())) return false;
    return same_xml_node(a.document_element(), e.document_element());
  }
  return false;
}

std::multiset<std::pair<std::string, std::string>> query_pairs(std::string_view text) {
  std::multiset<std::pair<std::string, std::string>> out;
  auto decode = [](std::string_view part) {
    std::string result;
    for (std::size_t i = 0; i < part.size(); ++i) {
      if (part[i] == '%' && i + 2 < part.size()) {
        result += static_cast<char>(std::stoi(std::string(part.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        result += part[i];
      }
    }
    return result;
  };
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    auto eq = part.find('=');
    if (!part.empty()) {
      out.emplace(decode(part.substr(0, eq)),
                  eq == std::string_view::npos ? "" : decode(part.substr(eq + 1)));
    }
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
  }
  return out;
}

std::string media_type(std::string_view value) { return std::string(value.substr(0, value.find(';'))); }

// Why a case can't be run here, or empty.
std::string skip_reason(const Json& kase) {
  const Json& given = kase["given"];
  if (kase.contains("serialized") && kase["serialized"].contains("host")) {
    return "host composition (endpoint prefix, custom endpoint path) belongs to the endpoint layer";
  }
  if (given.contains("requestcompression"))
    return "request compression is used by no operation of this client";
  return {};
}

struct Tally {
  int run = 0, passed = 0;
  std::map<std::string, int> skipped;

  void print(const std::string& file) const {
    int total_skipped = 0;
    for (const auto& [reason, count] : skipped) total_skipped += count;
    std::cout << "[compliance] " << file << ": " << run << " run, " << passed << " passed, " << total_skipped
              << " skipped\n";
    for (const auto& [reason, count] : skipped)
      std::cout << "[compliance]   skipped " << count << ": " << reason << "\n";
  }
};

std::string check_input_case(const Json& suite, const Json& kase) {
  auto model = case_model(suite, kase["given"]);
  if (!model.ok()) return "model: " + model.error().message;
  const std::string name = kase["given"].value("name", "OperationName");
  const std::string protocol = model.value().protocol();
  pd::ShapeRef input_shape = pd::operation_shape(model.value(), kase["given"], "input");
  Json params = blobs_to_base64(input_shape, kase.value("params", Json::object()));
  SerializeOptions options;
  options.idempotency_token = [] { return std::string("00000000-0000-4000-8000-000000000000"); };
  auto request = serialize_request(model.value(), name, params, options);
  if (!request.ok()) return "serialize failed: " + request.error().to_string();
  const HttpRequest& actual = request.value();
  const Json& expected = kase["serialized"];
  if (expected.contains("method") && actual.method != expected["method"]) return "method " + actual.method;
  std::string uri = expected.value("uri", "/");
  auto question = uri.find('?');
  if (actual.path != uri.substr(0, question)) return "path " + actual.path;
  std::multiset<std::pair<std::string, std::string>> actual_query(actual.query.begin(), actual.query.end());
  if (actual_query != query_pairs(question == std::string::npos ? "" : uri.substr(question + 1))) {
    return "query differs";
  }
  if (expected.contains("body") && !same_body(protocol, actual.body, expected["body"])) {
    return "body " + actual.body + " expected " + expected["body"].get<std::string>();
  }
  const Json headers = expected.value("headers", Json::object());
  for (const auto& [header, value] : headers.items()) {
    const std::string* mine = pd::header_named(actual.headers, header);
    if (mine == nullptr) return "missing header " + header;
    bool equal = pd::same_name(header, "Content-Type")
                     ? media_type(*mine) == media_type(value.get<std::string>())
                     : *mine == value.get<std::string>();
    if (!equal) return "header " + header + ": " + *mine;
  }
  const Json forbidden = expected.value("forbidHeaders", Json::array());
  for (const auto& header : forbidden) {
    if (pd::header_named(actual.headers, header.get<std::string>()) != nullptr)
      return "forbidden header present";
  }
  return {};
}

std::string check_output_case(const Json& suite, const Json& kase) {
  auto model = case_model(suite, kase["given"]);
  if (!model.ok()) return "model: " + model.error().message;
  const std::string name = kase["given"].value("name", "OperationName");
  const Json& wire = kase["response"];
  HttpResponse response;
  response.status = wire.value("status_code", 200);
  const Json headers = wire.value("headers", Json::object());
  for (const auto& [header, value] : headers.items()) {
    response.headers.emplace_back(header, value.get<std::string>());
  }
  response.body = wire.value("body", "");
  auto parsed = parse_response(model.value(), name, response);
  if (kase.contains("error")) {
    if (parsed.ok()) return "expected an error, got " + parsed.value().dump();
    const AwsError& error = parsed.error();
    if (error.code != kase.value("errorCode", "")) return "error code " + error.code;
    if (kase.contains("errorMessage") && error.message != kase["errorMessage"])
      return "error message " + error.message;
    return {};
  }
  if (!parsed.ok()) return "parse failed: " + parsed.error().to_string();
  pd::ShapeRef output_shape = pd::operation_shape(model.value(), kase["given"], "output");
  Json actual = comparable_result(output_shape, parsed.value());
  if (!same_value(actual, kase.value("result", Json::object()))) return "result " + actual.dump();
  return {};
}

class ComplianceTest : public testing::TestWithParam<std::string> {
 protected:
  void run(const std::string& direction) {
    const std::string file = direction + "-" + GetParam() + ".json";
    Json suites = load_cases(file);
    if (suites.is_null()) GTEST_SKIP() << "AWS protocol compliance cases not found under " << reference_dir();
    ASSERT_TRUE(suites.is_array()) << file << " does not read";
    Tally tally;
    for (const auto& suite : suites) {
      for (const auto& kase : suite["cases"]) {
        std::string reason = skip_reason(kase);
        if (!reason.empty()) {
          ++tally.skipped[reason];
          continue;
        }
        ++tally.run;
        std::string problem =
            direction == "input" ? check_input_case(suite, kase) : check_output_case(suite, kase);
        if (problem.empty()) {
          ++tally.passed;
        } else {
          ADD_FAILURE() << kase["id"].get<std::string>() << ": " << problem;
        }
      }
    }
    tally.print(file);
    EXPECT_GT(tally.run, 0);
  }
};

TEST_P(ComplianceTest, Input) { run("input"); }
TEST_P(ComplianceTest, Output) { run("output"); }

INSTANTIATE_TEST_SUITE_P(Protocols, ComplianceTest,
                         testing::Values("ec2", "query", "json", "rest-json", "rest-xml"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

}  // namespace
}  // namespace aws
