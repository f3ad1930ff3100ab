/*
 * Turns an operation's input document into an HttpRequest, and an HttpResponse into its output
 * document or an AwsError. serialize_request finds the operation in the ServiceModel, fills
 * missing idempotency tokens and validates the input. It then builds the request by protocol name:
 * form encoding for ec2 and query, the json writer for json, and rest_request for anything else.
 * Last, it adds Content-MD5 when the operation requires a checksum. parse_response sends non-2xx
 * replies to error_from_reply and reads 2xx replies with the XML reader, the JSON reader or
 * rest_result. Failures come back in the Outcome as kClient or kParse errors.
 */
#include "kestro_core/cloud/aws/protocol/protocol.h"

#include <openssl/rand.h>

#include <cstdio>

#include "kestro_core/cloud/aws/protocol/error_reply.h"
#include "kestro_core/cloud/aws/protocol/input_check.h"
#include "kestro_core/cloud/aws/protocol/json_codec.h"
#include "kestro_core/cloud/aws/protocol/query_serializer.h"
#include "kestro_core/cloud/aws/protocol/rest_binding.h"
#include "kestro_core/cloud/aws/protocol/service_model.h"
#include "kestro_core/cloud/aws/protocol/wire_text.h"
#include "kestro_core/cloud/aws/protocol/xml_codec.h"

namespace aws {

using protocol_detail::ShapeRef;

namespace {

AwsError client_error(std::string code, std::string message) {
  AwsError error;
  error.kind = ErrorKind::kClient;
  error.code = std::move(code);
  error.message = std::move(message);
  return error;
}

// The status and request id are taken from the reply, so a reply that could not be read can still
// be traced. The message names the protocol, as in "unreadable json reply: ...".
AwsError parse_error(const HttpResponse& response, const ServiceModel& model, const std::string& detail) {
  AwsError error;
  error.kind = ErrorKind::kParse;
  error.code = "ResponseParseError";
  error.message = "unreadable " + model.protocol() + " reply: " + detail;
  error.http_status = response.status;
  error.request_id = protocol_detail::header_request_id(response);
  return error;
}

// Top-level idempotency tokens the caller left out get a fresh value, as every AWS SDK does. Returns
// whether it added one (the caller then serializes `filled` instead of its input).
bool fill_idempotency_tokens(const ShapeRef& input_shape, const Json& input, Json& filled,
                             const SerializeOptions& options) {
  // Only top-level members are scanned, and a token member that is absent or null counts as left
  // out. filled is copied from the input at the first missing token, so an input that sets every
  // token is never copied.
  bool added = false;
  for (const protocol_detail::RefInfo& member : input_shape.members()) {
    if (!member.idempotency_token) continue;
    auto it = input.find(member.name);
    if (it != input.end() && !it->is_null()) continue;
    if (!added) filled = input;
    added = true;
    // When the options callback is set, it is called once for each missing token in place of
    // random_uuid.
    filled[std::string(member.name)] =
        options.idempotency_token ? options.idempotency_token() : random_uuid();
  }
  return added;
}

// Either the operation's httpChecksumRequired flag or a requestChecksumRequired flag inside an
// httpChecksum object turns on Content-MD5.
bool requires_checksum(const Json& operation) {
  if (operation.value("httpChecksumRequired", false)) return true;
  auto checksum = operation.find("httpChecksum");
  return checksum != operation.end() && checksum->is_object() &&
         checksum->value("requestChecksumRequired", false);
}

HttpRequest query_request(const ServiceModel& model, const std::string& name, const Json& operation,
                          const ShapeRef& input_shape, const Json& input) {
  // The method and path come from the operation's http block, defaulting to POST and "/". The
  // input goes only into the form body, after Action and Version.
  HttpRequest request;
  const Json& http = operation.contains("http") ? operation["http"] : Json::object();
  request.method = http.value("method", "POST");
  request.path = http.value("requestUri", "/");
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  request.body =
      protocol_detail::form_encode(protocol_detail::query_parameters(model, name, input_shape, input));
  return request;
}

HttpRequest json_request(const ServiceModel& model, const std::string& name, const Json& operation,
                         const ShapeRef& input_shape, const Json& input) {
  HttpRequest request;
  const Json& http = operation.contains("http") ? operation["http"] : Json::object();
  request.method = http.value("method", "POST");
  request.path = http.value("requestUri", "/");
  // Example: with json version 1.1 and target prefix P, operation Op sends X-Amz-Target P.Op and
  // Content-Type application/x-amz-json-1.1. A model without a version uses 1.0.
  std::string version = model.json_version().empty() ? "1.0" : model.json_version();
  request.headers.emplace_back("X-Amz-Target", model.target_prefix() + "." + name);
  request.headers.emplace_back("Content-Type", "application/x-amz-json-" + version);
  request.body = input_shape ? protocol_detail::json_body(input_shape, input) : "{}";
  return request;
}

}  // namespace

std::string random_uuid() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // The token only has to be unique per request; fall back on the C library generator.
    for (auto& byte : bytes) byte = static_cast<unsigned char>(std::rand());
  }
  // Marks version 4: the high nibble of byte 6 becomes 4, so 0xAB turns into 0x4B.
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  // Sets the variant bits: the top two bits of byte 8 become 10, so 0xFF turns into 0xBF.
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

Outcome<HttpRequest> serialize_request(const ServiceModel& model, const std::string& operation,
                                       const Json& input) {
  return serialize_request(model, operation, input, SerializeOptions{});
}

Outcome<HttpRequest> serialize_request(const ServiceModel& model, const std::string& operation,
                                       const Json& input, const SerializeOptions& options) {
  // The steps run in this order: lookup, input type check, token filling, validation, protocol
  // dispatch, checksum header. Each failure returns before any later step runs.
  const Json* definition = model.operation(operation);
  if (definition == nullptr) {
    return client_error("UnknownOperation", "operation " + operation + " is not in the " +
                                                model.service_id() + " model of this client");
  }
  if (!input.is_null() && !input.is_object()) {
    return client_error("ParamValidation", "the input of " + operation + " must be a JSON object");
  }
  ShapeRef input_shape = protocol_detail::operation_shape(model, *definition, "input");
  // A null input is read as this empty object, so it is accepted by an operation that takes no
  // input.
  static const Json kEmpty = Json::object();
  Json filled;
  const Json* document = input.is_null() ? &kEmpty : &input;
  if (input_shape) {
    // Tokens are filled before check_input, so a required token the caller left out is not
    // reported as missing.
    if (fill_idempotency_tokens(input_shape, *document, filled, options)) document = &filled;
    std::string problems = protocol_detail::check_input(input_shape, *document);
    if (!problems.empty()) {
      return client_error("ParamValidation", "Parameter validation failed:\n" + problems);
    }
  } else if (!document->empty()) {
    return client_error("ParamValidation", operation + " takes no input");
  }
  const std::string& protocol = model.protocol();
  HttpRequest request;
  // ec2 and query share the form writer, which tells them apart by the protocol name.
  if (protocol == "ec2" || protocol == "query") {
    request = query_request(model, operation, *definition, input_shape, *document);
  } else if (protocol == "json") {
    request = json_request(model, operation, *definition, input_shape, *document);
  } else {
    // rest-json, rest-xml and any other protocol name go to the REST binding. Its failures, such
    // as a missing URI label, are reported as ParamValidation.
    std::string error;
    if (!protocol_detail::rest_request(model, *definition, input_shape, *document, request, error)) {
      return client_error("ParamValidation", error);
    }
  }
  if (requires_checksum(*definition) &&
      protocol_detail::header_named(request.headers, "Content-MD5") == nullptr) {
    request.headers.emplace_back("Content-MD5", protocol_detail::content_md5(request.body));
  }
  return request;
}

namespace {

Outcome<Json> xml_result(const ServiceModel& model, const Json& operation, const HttpResponse& response) {
  ShapeRef output = protocol_detail::operation_shape(model, operation, "output");
  // Without an output shape, or with an empty body, the result is an empty object.
  if (!output || response.body.empty()) return Json::object();
  pugi::xml_document doc;
  std::string error;
  if (!protocol_detail::parse_xml(response.body, doc, error)) return parse_error(response, model, error);
  pugi::xml_node start = doc.document_element();
  // Example: operation GetFoo without a resultWrapper trait looks for a GetFooResult child
  // element. ec2 reads members directly under the root element.
  if (model.protocol() == "query") {
    // The members sit in <OperationResult> (the model's resultWrapper names it).
    std::string wrapper(output.text_trait("resultWrapper"));
    if (wrapper.empty()) wrapper = operation.value("name", "") + "Result";
    start = protocol_detail::child_named(start, wrapper);
    if (!start) return Json::object();  // a result with no members may leave its wrapper out
  }
  Json out;
  if (!protocol_detail::xml_to_result(output, start, out, error)) return parse_error(response, model, error);
  return out;
}

Outcome<Json> json_result(const ServiceModel& model, const Json& operation, const HttpResponse& response) {
  ShapeRef output = protocol_detail::operation_shape(model, operation, "output");
  if (!output) return Json::object();
  Json out = Json::object();
  std::string error;
  // An empty 2xx body gives an empty result, not a parse error.
  if (!response.body.empty() && !protocol_detail::json_to_result(output, response.body, out, error)) {
    return parse_error(response, model, error);
  }
  return out;
}

}  // namespace

Outcome<Json> parse_response(const ServiceModel& model, const std::string& operation,
                             const HttpResponse& response) {
  const Json* definition = model.operation(operation);
  // The operation is looked up before the status is checked, so an unknown operation is a client
  // error even for an error reply.
  if (definition == nullptr) {
    return client_error("UnknownOperation", "operation " + operation + " is not in the " +
                                                model.service_id() + " model of this client");
  }
  if (response.status < 200 || response.status >= 300)
    return protocol_detail::error_from_reply(model, response);
  const std::string& protocol = model.protocol();
  if (protocol == "ec2" || protocol == "query") return xml_result(model, *definition, response);
  if (protocol == "json") return json_result(model, *definition, response);
  Json out;
  std::string error;
  // The output shape may be invalid here; rest_result then returns an empty object.
  ShapeRef output = protocol_detail::operation_shape(model, *definition, "output");
  if (!protocol_detail::rest_result(model, output, response, out, error))
    return parse_error(response, model, error);
  return out;
}

}  // namespace aws
