// JSON bodies of the json and rest-json protocols, written from an input document and read into a
// result document, by shape: wire names (locationName) on the wire, member names in documents;
// timestamps as epoch seconds by default; blobs as base64 text in both.
// Internal to the protocol layer. Pure functions; thread-safe.
#pragma once

#include <string>

#include "kestro_core/cloud/aws/protocol/shape_ref.h"

namespace aws::protocol_detail {

// Which members of a structure go into the body: all of them (json protocol, nested structures), or
// only those without an HTTP location (the top level of a rest-json request).
enum class MemberFilter { kAll, kBodyOnly };

// Appends a member to a JSON object (made an object first when it is null) and returns it. The key
// must not be there yet: this skips the ordered map's search for it.
Json& append_member(Json& object, std::string_view key);

// The wire value of `value` (which passed check_input).
Json json_to_wire(const ShapeRef& shape, const Json& value, MemberFilter filter = MemberFilter::kAll);

// The result value of a wire value, which it takes apart (its texts move into the result). On a value
// the shape can't take (a timestamp or blob that does not read, text where a number belongs), returns
// false with `error` naming the member path.
bool json_from_wire(const ShapeRef& shape, Json& wire, Json& out, std::string& error,
                    MemberFilter filter = MemberFilter::kAll);

}  // namespace aws::protocol_detail
