// The HTTP bindings of the rest-json and rest-xml protocols: which input members go into the URI path,
// the query string, headers or the body, and which result members come from the status code, headers
// or the body. The body itself is written and read by json_codec or xml_codec.
// Internal to the protocol layer. Pure functions; thread-safe.
#pragma once

#include <string>

#include "kestro_core/cloud/aws/http_types.h"
#include "kestro_core/cloud/aws/protocol/shape_ref.h"

namespace aws::protocol_detail {

// Method, path (URI-encoded labels; greedy labels keep '/'), query (constant parameters of the request
// URI first), headers and body of the request. `input_shape` may be invalid (no input). False with
// `error` when a URI label has no value.
bool rest_request(const ServiceModel& model, const Json& operation, const ShapeRef& input_shape,
                  const Json& input, HttpRequest& request, std::string& error);

// The result of a 2xx reply: members bound to the status code and headers, then the payload member
// (a blob as base64 text of the whole body, a string as the body text, a structure read from the body)
// or the body's members. False with `error` when the body or a header value does not read.
bool rest_result(const ServiceModel& model, const ShapeRef& output_shape, const HttpResponse& response,
                 Json& out, std::string& error);

}  // namespace aws::protocol_detail
