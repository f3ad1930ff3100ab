// Standard base64 (RFC 4648 alphabet, '=' fill, no line breaks). Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "kestro_core/command/result.h"

namespace kestro {

std::string base64_encode(std::string_view bytes);

// Characters outside the alphabet (line breaks, blanks) are ignored; a wrong length or a misplaced '='
// fails with a message saying which.
Result<std::string> base64_decode(std::string_view text);

}  // namespace kestro
