// The error of a reply that is not 2xx, read as each protocol writes it:
//   ec2        <Response><Errors><Error><Code/><Message/></Error></Errors><RequestID/></Response>
//   query      <ErrorResponse><Error><Code/><Message/></Error><RequestId/></ErrorResponse>
//   rest-xml   <Error><Code/><Message/><RequestId/></Error> (S3), or the query form
//   json       {"__type": "ns#Code", "message": "..."} with the x-amzn-RequestId header
//   rest-json  the same, the code possibly in the X-Amzn-ErrorType header or a "code" member
// A 5xx reply with no body or an HTML page, and a rest-xml reply without a readable body, give the
// status as the code ("503") and its reason phrase as the message.
// Internal to the protocol layer. Pure functions; thread-safe.
#pragma once

#include "kestro_core/cloud/aws/aws_error.h"
#include "kestro_core/cloud/aws/http_types.h"
#include "kestro_core/cloud/aws/protocol/service_model.h"

namespace aws::protocol_detail {

// ErrorKind::kService with code, message, HTTP status and request id; ErrorKind::kParse (code the
// status, HTTP status and request id set) when an ec2 or query error body is not XML.
AwsError error_from_reply(const ServiceModel& model, const HttpResponse& response);

// The request id the reply's headers carry (x-amzn-RequestId, x-amz-request-id), or empty.
std::string header_request_id(const HttpResponse& response);

// "Not Found" for 404 and the other common statuses; empty when unknown.
std::string reason_phrase(int status);

}  // namespace aws::protocol_detail
