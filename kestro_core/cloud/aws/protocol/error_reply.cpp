/*
 * Turns a non-2xx HTTP reply into an AwsError, picking a reader by the model's protocol. JSON
 * protocols take the code from headers or body members; every other protocol takes it from an XML
 * `<Error>` element. A bare 5xx, meaning an empty body or an HTML page with no `x-amzn-ErrorType`
 * header, skips body reading and reports only the status. `reason_phrase` and `header_request_id`
 * fill in the message and request id when the body leaves them empty.
 */
#include "kestro_core/cloud/aws/protocol/error_reply.h"

#include <cctype>
#include <string_view>

#include "kestro_core/cloud/aws/protocol/json_text_reader.h"
#include "kestro_core/cloud/aws/protocol/wire_text.h"
#include "kestro_core/cloud/aws/protocol/xml_codec.h"

namespace aws::protocol_detail {

// A linear scan of a small table. An unlisted status such as 418 gives an empty string.
std::string reason_phrase(int status) {
  static const std::pair<int, const char*> kPhrases[] = {{301, "Moved Permanently"},
                                                         {302, "Found"},
                                                         {304, "Not Modified"},
                                                         {307, "Temporary Redirect"},
                                                         {400, "Bad Request"},
                                                         {401, "Unauthorized"},
                                                         {403, "Forbidden"},
                                                         {404, "Not Found"},
                                                         {405, "Method Not Allowed"},
                                                         {409, "Conflict"},
                                                         {411, "Length Required"},
                                                         {412, "Precondition Failed"},
                                                         {413, "Request Entity Too Large"},
                                                         {429, "Too Many Requests"},
                                                         {500, "Internal Server Error"},
                                                         {501, "Not Implemented"},
                                                         {502, "Bad Gateway"},
                                                         {503, "Service Unavailable"},
                                                         {504, "Gateway Timeout"}};
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return phrase;
  }
  return {};
}

std::string header_request_id(const HttpResponse& response) {
  // `x-amzn-RequestId` is tried before `x-amz-request-id`; the first one present wins, even if it
  // is empty.
  for (const char* name : {"x-amzn-RequestId", "x-amz-request-id"}) {
    if (const std::string* value = header_named(response.headers, name)) return *value;
  }
  return {};
}

namespace {

// The code is the decimal status and the message its phrase. For example, 503 gives code "503" and
// message "Service Unavailable".
AwsError status_error(const HttpResponse& response) {
  AwsError error;
  error.kind = ErrorKind::kService;
  error.code = std::to_string(response.status);
  error.message = reason_phrase(response.status);
  error.http_status = response.status;
  error.request_id = header_request_id(response);
  return error;
}

// Only statuses of 500 and above qualify. Leading whitespace is skipped, then the body must be
// empty or begin with exactly "<html>", case-sensitive. So " \n<html>…" qualifies but "<HTML>"
// does not.
bool generic_reply(const HttpResponse& response) {
  if (response.status < 500) return false;
  std::string_view body = response.body;
  while (!body.empty() && std::isspace(static_cast<unsigned char>(body.front()))) body.remove_prefix(1);
  return body.empty() || body.substr(0, 6) == "<html>";
}

// The <Error> element: the root itself (S3), a child of the root (query), or inside <Errors> (ec2).
pugi::xml_node find_error_node(const pugi::xml_node& root) {
  // Tried in order: the root itself, a direct `Error` child, then `Errors/Error`.
  if (local_name(root) == "Error") return root;
  if (pugi::xml_node error = child_named(root, "Error")) return error;
  return child_named(child_named(root, "Errors"), "Error");
}

AwsError xml_error(const ServiceModel& model, const HttpResponse& response) {
  pugi::xml_document doc;
  std::string problem;
  // rest-xml keeps the plain status error as kService. Other XML protocols become kParse, carrying
  // the parser's problem or "empty body", e.g. "unreadable error reply (HTTP 400): empty body".
  if (response.body.empty() || !parse_xml(response.body, doc, problem)) {
    AwsError error = status_error(response);
    if (model.protocol() != "rest-xml") {
      error.kind = ErrorKind::kParse;
      error.message = "unreadable error reply (HTTP " + error.code +
                      "): " + (problem.empty() ? std::string("empty body") : problem);
    }
    return error;
  }
  pugi::xml_node root = doc.document_element(), node = find_error_node(root);
  AwsError error;
  error.http_status = response.status;
  error.code = element_text(child_named(node, "Code"));
  error.message = element_text(child_named(node, "Message"));
  // The root is searched before the error node, each under both spellings, and the emptiness check
  // keeps the first id found. When the root is the error node, it is simply searched twice.
  for (const pugi::xml_node& holder : {root, node}) {
    for (const char* name : {"RequestId", "RequestID"}) {
      if (error.request_id.empty()) error.request_id = element_text(child_named(holder, name));
    }
  }
  if (error.request_id.empty()) error.request_id = header_request_id(response);
  // With no code, the status stands in for it. The message is filled from the reason phrase only
  // if it is also empty.
  if (error.code.empty()) {
    error.code = std::to_string(response.status);
    if (error.message.empty()) error.message = reason_phrase(response.status);
  }
  return error;
}

// "aws.protocoltests#FooError:http://..." -> "FooError".
std::string clean_code(std::string code) {
  auto colon = code.find(':');
  if (colon != std::string::npos) code.erase(colon);
  auto hash = code.rfind('#');
  if (hash != std::string::npos) code.erase(0, hash + 1);
  return code;
}

// Returns the first listed member whose value is a string; members holding other types are passed
// over.
std::string text_member(const Json& body, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto it = body.find(name);
    if (it != body.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

AwsError json_error(const HttpResponse& response) {
  Json body = Json::object();
  std::string unreadable;
  // A body that is not JSON becomes the message as a whole. A JSON body that is not an object,
  // such as an array, is treated as an empty object.
  if (!response.body.empty() && !read_json(response.body, body, unreadable))
    body = Json{{"message", response.body}};
  if (!body.is_object()) body = Json::object();
  AwsError error;
  error.http_status = response.status;
  error.request_id = header_request_id(response);
  error.message = text_member(body, {"message", "Message"});
  // The code, by precedence: the X-Amzn-ErrorType header, a "code" member, "__type", the status.
  std::string code;
  if (const std::string* type = header_named(response.headers, "x-amzn-ErrorType")) code = *type;
  if (code.empty()) code = text_member(body, {"code", "Code"});
  if (code.empty()) code = text_member(body, {"__type"});
  if (code.empty()) code = std::to_string(response.status);
  // When present with a non-empty part before ';', this header overrides every other source. For
  // example, "Foo.Bar;Sender" gives code "Foo.Bar".
  if (const std::string* query_error = header_named(response.headers, "x-amzn-query-error")) {
    auto semicolon = query_error->find(';');
    if (semicolon != std::string::npos && semicolon > 0) code = query_error->substr(0, semicolon);
  }
  error.code = clean_code(code);
  return error;
}

}  // namespace

AwsError error_from_reply(const ServiceModel& model, const HttpResponse& response) {
  // A bare 5xx (no body, or a proxy's HTML page) says no more than its status, unless the service
  // named the error in a header.
  if (generic_reply(response) && header_named(response.headers, "x-amzn-ErrorType") == nullptr) {
    return status_error(response);
  }
  const std::string& protocol = model.protocol();
  // Any protocol other than these two is read as XML.
  if (protocol == "json" || protocol == "rest-json") return json_error(response);
  return xml_error(model, response);
}

}  // namespace aws::protocol_detail
