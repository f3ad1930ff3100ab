/*
 * Writes JSON values in three text forms and checks or repairs UTF-8. The compact and message
 * writers walk objects and arrays themselves to place the ", " and ": " separators, and pass
 * scalars to the library's dump with the replace error handler. The message writer single-quotes
 * texts after sanitize_utf8. Both sanitize_utf8 and is_valid_utf8 measure one code point at a time
 * with utf8_sequence_length.
 */
#include "kestro_core/command/json_text.h"

namespace kestro {
namespace {

// Indent -1 is the library's compact form with no blanks. It is used only for scalars and keys,
// because for containers it would leave out the blanks after commas and colons.
std::string scalar_text(const Json& value, bool ensure_ascii) {
  return value.dump(-1, ' ', ensure_ascii, Json::error_handler_t::replace);
}

void append_compact(const Json& value, std::string& out) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += scalar_text(Json(key), false);
      out += ": ";
      append_compact(item, out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ", ";
      first = false;
      append_compact(item, out);
    }
    out += ']';
  } else {
    out += scalar_text(value, false);
  }
}

// Example: it's becomes 'it\'s'. Double quotes and newlines are copied without escaping, and
// sanitizing first turns each bad byte into one replacement character.
std::string quoted_for_message(const std::string& text) {
  // Like a single-quoted literal: backslashes and single quotes escaped, the rest as it stands.
  std::string out = "'";
  for (char c : sanitize_utf8(text)) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

void append_message(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += quoted_for_message(key);
        out += ": ";
        append_message(item, out);
      }
      out += '}';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        append_message(item, out);
      }
      out += ']';
      break;
    }
    case Json::value_t::string:
      out += quoted_for_message(value.get<std::string>());
      break;
    case Json::value_t::boolean:
      // Booleans print as True and False, so a message reads like ['a', True]. Numbers reach the
      // default branch and print as dump writes them.
      out += value.get<bool>() ? "True" : "False";
      break;
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += MESSAGE_NULL_WORD;
      break;
    default:
      out += scalar_text(value, false);
  }
}

}  // namespace

std::string to_compact_text(const Json& value) {
  std::string out;
  append_compact(value, out);
  return out;
}

std::string to_indented_text(const Json& value, NonAscii non_ascii) {
  return value.dump(2, ' ', non_ascii == NonAscii::kEscape, Json::error_handler_t::replace);
}

std::string to_message_text(const Json& value) {
  std::string out;
  append_message(value, out);
  return out;
}

std::string message_list(const std::vector<std::string>& items) {
  return to_message_text(Json(items));
}

namespace {

// Length of the well-formed UTF-8 sequence starting at `i`, or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  // Precondition: i < text.size(). Stray continuation bytes (0x80 to 0xBF) and lead bytes of 0xF8
  // and above match no branch and give 0.
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned code;
  if ((c & 0xe0) == 0xc0) {
    len = 2, code = c & 0x1f;
  } else if ((c & 0xf0) == 0xe0) {
    len = 3, code = c & 0x0f;
  } else if ((c & 0xf8) == 0xf0) {
    len = 4, code = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xc0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3f);
  }
  // This is the smallest code point each length may encode, indexed by len, so anything below it
  // is an overlong form. Example: C0 80 decodes to 0 and is rejected, and ED A0 80 decodes to
  // 0xD800, a surrogate, and is rejected too.
  static constexpr unsigned kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kMinimum[len] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8_sequence_length(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string sanitize_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8_sequence_length(text, i);
    // A bad byte is replaced and skipped on its own, and decoding resumes at the next byte. A
    // truncated E2 82 at the end therefore yields two replacements, and the output can grow past
    // the reserved size.
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

Result<Json> parse_json(std::string_view text) {
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // The non-throwing parse reports failure as a discarded value; empty text fails this way as
  // well.
  if (!parsed.is_discarded()) return Result<Json>::success(std::move(parsed));
  // Parse again with exceptions to get the parser's own explanation.
  try {
    Json ignored = Json::parse(text);
    (void)ignored;
  } catch (const Json::exception& e) {
    return Result<Json>::failure(e.what());
  }
  // This is reached only if the throwing parse accepts text the non-throwing one refused.
  return Result<Json>::failure("invalid JSON");
}

}  // namespace kestro
