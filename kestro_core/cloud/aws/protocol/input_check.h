// Checks an operation's input document against its input shape before anything is serialized, so
// that a wrong parameter fails here, with its path named, rather than at the service.
// Internal to the protocol layer. Pure functions; thread-safe.
#pragma once

#include <string>

#include "kestro_core/cloud/aws/protocol/shape_ref.h"

namespace aws::protocol_detail {

// Empty when the input fits; otherwise every problem found, one per line:
//   Missing required parameter in input: "InstanceIds"
//   Unknown parameter in input: "Foo", must be one of: A, B
//   Invalid type for parameter Filters[0].Name, value: 1, valid types: UTF-8 text
// Members set to null count as absent. Text must be UTF-8 (JSON carries nothing else). Blobs are base64 text;
// timestamps ISO 8601 text or epoch seconds; floats numbers or "NaN", "Infinity", "-Infinity".
std::string check_input(const ShapeRef& shape, const Json& input);

}  // namespace aws::protocol_detail
