// Scalars written as text and read from text: form parameters, query strings, URI labels and headers
// on the way out; XML content and headers on the way in.
// Internal to the protocol layer. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "kestro_core/cloud/aws/protocol/shape_ref.h"
#include "kestro_core/cloud/aws/protocol/timestamp.h"

namespace aws::protocol_detail {

// A timestamp in the shape's timestampFormat, else in `default_format` ("iso8601", "rfc822",
// "unixTimestamp"). unixTimestamp is whole seconds.
std::string timestamp_to_text(const ShapeRef& shape, const Timestamp& ts, std::string_view default_format);

// The text of a scalar input value (checked by check_input): booleans "true"/"false", numbers in
// decimal, blobs as base64, timestamps as timestamp_to_text.
std::string scalar_to_text(const ShapeRef& shape, const Json& value,
                           std::string_view default_timestamp_format);

// The timestamp of an input value (ISO 8601 text or epoch seconds); epoch 0 when it does not read
// (check_input refused such input already).
Timestamp input_timestamp(const Json& value);

// The result value of a scalar written as text, by the shape's type; false when it does not read
// (a number that is not one, an unreadable timestamp or base64 text, text that is not UTF-8). Booleans are
// true only for "true". Timestamps come out in the result form (timestamp.h), blobs as base64 text.
bool scalar_from_text(const ShapeRef& shape, std::string_view text, Json& out);

}  // namespace aws::protocol_detail
