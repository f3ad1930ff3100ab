// The protocol layer: turns an operation's input document into an HTTP request, and an HTTP reply into
// the operation's output document or an error. Documents use the API model's member names
// (`Reservations`, `InstanceId`); wire names never leave this layer.
//
// Five protocols: ec2, query, json, rest-json, rest-xml. The shapes come from a ServiceModel (see
// protocol/service_model.h), so the same code runs the protocol compliance cases with their own small models.
// Pure functions; thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "kestro_core/cloud/aws/aws_error.h"
#include "kestro_core/cloud/aws/http_types.h"

namespace aws {

using Json = nlohmann::ordered_json;

class ServiceModel;  // protocol/service_model.h

// Method, path, query, body and the protocol's headers (Content-Type, X-Amz-Target, ...). Host,
// signing headers and Content-Length are added later by the client. Fails with ErrorKind::kClient when
// the input does not fit the operation (missing required member, wrong type).
Outcome<HttpRequest> serialize_request(const ServiceModel& model, const std::string& operation,
                                       const Json& input);

// The output document for a 2xx reply; otherwise an AwsError of kind kService with code, message,
// HTTP status and request id taken from the reply (kParse when the reply can't be read).
Outcome<Json> parse_response(const ServiceModel& model, const std::string& operation,
                             const HttpResponse& response);

}  // namespace aws
