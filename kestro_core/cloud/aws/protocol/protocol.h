// The protocol layer: turns an operation's input document into an HTTP request, and an HTTP reply into
// the operation's output document or an error. Documents use the API model's member names
// (`Reservations`, `InstanceId`); wire names never leave this layer.
//
// Five protocols: ec2, query, json, rest-json, rest-xml. The shapes come from a ServiceModel (see
// protocol/service_model.h), so the same code runs the protocol compliance cases with their own small models.
//
// Value types in documents, both ways:
//   structure, map        JSON object (members in model order in results)
//   list                  JSON array; one element and none stay arrays
//   string                text
//   integer, long         JSON integer
//   float, double         JSON number; "NaN", "Infinity", "-Infinity" as text
//   boolean               true / false
//   timestamp             results: ISO 8601 text in UTC, "2015-01-25T08:00:00+00:00", with a six-digit
//                         fraction only when not zero (".123000"); input: ISO 8601 text or epoch seconds
//   blob                  base64 text (a blob payload such as an S3 object body included)
// Members that are absent or null in an input are not sent. In results, members the reply leaves out
// are absent, and so is a payload member (an S3 object body, a Lambda payload) when the reply has no
// body; members the model does not know are skipped.
// Pure functions; thread-safe.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "kestro_core/cloud/aws/aws_error.h"
#include "kestro_core/cloud/aws/http_types.h"

namespace aws {

using Json = nlohmann::ordered_json;

class ServiceModel;  // protocol/service_model.h

struct SerializeOptions {
  // Fills top-level members marked as idempotency tokens (ClientToken, CreationToken) that the input
  // leaves out. Default: a random UUID (version 4).
  std::function<std::string()> idempotency_token;
};

// Method, path, query, body and the protocol's headers (Content-Type, X-Amz-Target, Content-MD5 where
// the operation requires it, ...). Host, signing headers and Content-Length are added later by the
// client. Fails with ErrorKind::kClient when the operation is unknown (code "UnknownOperation") or the
// input does not fit it (code "ParamValidation": missing required member, unknown member, wrong type;
// the message lists every problem).
Outcome<HttpRequest> serialize_request(const ServiceModel& model, const std::string& operation,
                                       const Json& input);
Outcome<HttpRequest> serialize_request(const ServiceModel& model, const std::string& operation,
                                       const Json& input, const SerializeOptions& options);

// The output document for a 2xx reply; otherwise an AwsError of kind kService with code, message,
// HTTP status and request id taken from the reply (kParse when the reply can't be read).
Outcome<Json> parse_response(const ServiceModel& model, const std::string& operation,
                             const HttpResponse& response);

// A random UUID version 4 in its text form, the default idempotency token.
std::string random_uuid();

}  // namespace aws
