// Reads reply bodies of the json and rest-json protocols into a JSON value. A reader of its own, in
// place of nlohmann's parse: that one keeps every character for its error messages and costs several
// times the rest of a call (see bench/aws_protocol). Strict RFC 8259 JSON: UTF-8 text, escapes
// including surrogate pairs, no trailing content, nesting at most 512 deep.
// Internal to the protocol layer. Pure function; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "kestro_core/cloud/aws/protocol/service_model.h"

namespace aws::protocol_detail {

// The value of `text`: integers as integers (unsigned above the signed range), other numbers as
// doubles (a number beyond a double's range is refused), members in their order (a repeated member
// is kept twice; lookups find the first). False with a description and offset in `error` when the
// text is not JSON.
bool read_json(std::string_view text, Json& out, std::string& error);

}  // namespace aws::protocol_detail
