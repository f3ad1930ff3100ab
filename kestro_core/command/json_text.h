// JSON text helpers: the one place that decides how the core writes JSON.
//
// Three forms are written:
//   - compact: single-line, one blank after every comma and colon, non-ASCII kept
//     (command output in `output_msg`, the plaintext of credential bodies, base64 payloads);
//   - indented by two blanks per level (printed command output keeps non-ASCII; state files escape it);
//   - message form, for values shown inside messages: ['a', 'b'] and {'k': 'v'}.
// Text that is not valid UTF-8 is written with U+FFFD in place of the bad bytes, never a crash.
// All functions are pure and thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "kestro_core/command/result.h"

namespace kestro {

using Json = nlohmann::ordered_json;

// The word written for an absent value inside a message.
inline constexpr std::string_view MESSAGE_NULL_WORD = "null";

enum class NonAscii { kKeep, kEscape };

// {"a": 1, "b": [1, 2]}
std::string to_compact_text(const Json& value);

// Two blanks per level, ": " after keys, "{}" and "[]" for empty containers.
std::string to_indented_text(const Json& value, NonAscii non_ascii = NonAscii::kKeep);

// ['a', 'b'], {'k': 1}, True/False, and MESSAGE_NULL_WORD for null.
std::string to_message_text(const Json& value);

// ['a', 'b'] for a list of texts.
std::string message_list(const std::vector<std::string>& items);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with every byte sequence that is not well-formed UTF-8 replaced by U+FFFD.
std::string sanitize_utf8(std::string_view text);

// Parses JSON text. Failure: the parser's explanation (position and reason).
Result<Json> parse_json(std::string_view text);

}  // namespace kestro
