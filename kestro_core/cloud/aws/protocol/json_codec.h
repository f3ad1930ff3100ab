// JSON bodies of the json and rest-json protocols, written from an input document and read into a
// result document, by shape: wire names (locationName) on the wire, member names in documents;
// timestamps as epoch seconds by default; blobs as base64 text in both.
// Internal to the protocol layer. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "kestro_core/cloud/aws/protocol/shape_ref.h"

namespace aws::protocol_detail {

// Which members of a structure go into the body: all of them (json protocol, nested structures), or
// only those without an HTTP location (the top level of a rest-json request).
enum class MemberFilter { kAll, kBodyOnly };

// Appends a member to a JSON object (made an object first when it is null) and returns it. The key
// must not be there yet: this skips the ordered map's search for it.
Json& append_member(Json& object, std::string_view key);

// The JSON text of `value` (which passed check_input) as the wire carries it: wire names, timestamps as
// epoch seconds unless the shape says otherwise, blobs as base64 text, UTF-8 as it is.
std::string json_body(const ShapeRef& shape, const Json& value, MemberFilter filter = MemberFilter::kAll);

// The result value of a JSON reply body (non-empty text), read by shape: members the shape does not
// know are skipped; members come out in model order. False with `error` naming the member path when a
// value does not fit the shape (a timestamp or blob that does not read, text where a number belongs),
// or the place where the text stops being JSON.
bool json_to_result(const ShapeRef& shape, std::string_view text, Json& out, std::string& error,
                    MemberFilter filter = MemberFilter::kAll);

}  // namespace aws::protocol_detail
