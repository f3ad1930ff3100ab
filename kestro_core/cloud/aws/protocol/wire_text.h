// Small text codecs of the wire formats: base64, percent-encoding of URI parts, XML escaping, the
// Content-MD5 digest and number text. Internal to the protocol layer.
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestro_core/cloud/aws/protocol/service_model.h"

namespace aws::protocol_detail {

std::string base64_encode(std::string_view bytes);
// Standard alphabet with padding; whitespace is skipped. Nothing for any other character, or a
// length that padding can't explain.
std::optional<std::string> base64_decode(std::string_view text);
// Whether base64_decode would read the text (without decoding it).
bool is_base64(std::string_view text);

// RFC 3986 percent-encoding: A-Z a-z 0-9 - _ . ~ stay, and '/' too when `keep_slash`.
std::string percent_encode(std::string_view text, bool keep_slash = false);

// Text content and attribute values of XML (the characters Python's ElementTree escapes).
void append_xml_text(std::string& out, std::string_view text);
void append_xml_attribute(std::string& out, std::string_view text);

// base64 of the MD5 digest, the value of a Content-MD5 header.
std::string content_md5(std::string_view body);

// A JSON number or one of the texts "NaN", "Infinity", "-Infinity" as it goes into a query string,
// a URI label or a header: integers in decimal, other numbers in their shortest exact form.
std::string number_text(const Json& value);

// Length of the UTF-8 sequence that starts at `p` (1 to 4), or 0 when the bytes there are not UTF-8
// (overlong forms and surrogates included).
std::size_t utf8_sequence(const char* p, const char* end);
// True when the whole text is UTF-8. Results hold only such text: JSON can carry nothing else.
bool valid_utf8(std::string_view text);

// ASCII case-insensitive equality (header names).
bool same_name(std::string_view a, std::string_view b);
// The value of the first header of that name, or null when there is none (an empty value is a value).
const std::string* header_named(const std::vector<std::pair<std::string, std::string>>& headers,
                                std::string_view name);

// Reads a whole decimal integer; nothing for anything else.
std::optional<long long> parse_integer(std::string_view text);
// Reads a whole number, accepting "NaN", "Infinity" and "-Infinity"; the result is a JSON number,
// or the text itself for the three non-finite values (JSON has no such numbers).
std::optional<Json> parse_float(std::string_view text);

}  // namespace aws::protocol_detail
