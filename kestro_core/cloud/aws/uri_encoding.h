// Percent-encoding as AWS signs and sends it (RFC 3986: only A-Z a-z 0-9 - _ . ~ stay as they are).
// The signer and the transport use the protocol layer's encoder through these functions, so that what
// is serialized, signed and sent is encoded one way.
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace aws {

// Encodes every byte outside the unreserved set; '/' too unless `keep_slash`.
std::string uri_encode(std::string_view text, bool keep_slash = false);

// Decodes %XX sequences; a '%' not followed by two hex digits stays as it is. '+' stays '+'.
std::string uri_decode(std::string_view text);

// "a=1&b=2" from decoded pairs, each name and value encoded, in the given order.
std::string encode_query(const std::vector<std::pair<std::string, std::string>>& query);

}  // namespace aws
