// The part of JMESPath that the AWS paginator and waiter definitions use, evaluated on output
// documents:
//   Reservations[].Instances[].State.Name   fields, flattening projections
//   Contents[-1].Key                        indexes (negative from the end)
//   NextMarker || Contents[-1].Key          the first value that is not null, false or empty
//   length(Reservations[]) > `0`            length() and comparisons with a `literal`
// Pure functions; thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace aws {

using Json = nlohmann::ordered_json;

// The value the expression selects; null where the document has nothing there or the expression is
// outside the supported part.
Json json_search(std::string_view expression, const Json& document);

// JMESPath truth: false for null, false, "", [] and {}; true otherwise.
bool json_truthy(const Json& value);

}  // namespace aws
