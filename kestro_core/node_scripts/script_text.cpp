/*
 * Text helpers that quote values for bash or JSON, indent blocks, and fill placeholders in a
 * single left-to-right pass. Each function builds a new string from its arguments alone.
 */
#include "kestro_core/node_scripts/script_text.h"

#include <nlohmann/json.hpp>

namespace kestro::node_scripts {

// Example: it's becomes 'it'\''s': close the quote, add an escaped quote, reopen. Empty input
// gives ''.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string json_string_literal(std::string_view text) {
  // dump(-1) writes the literal compactly, and ensure_ascii=false keeps UTF-8 bytes as they are.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Lines made only of "\n" get no prefix, and a last line without a line break still gets one.
// Example: "a\n\nb" with prefix "  " gives "  a\n\n  b". Empty text gives "".
std::string indent_lines(std::string_view text, std::string_view prefix) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(pos, end - pos);
    if (line != "\n") out += prefix;
    out += line;
    pos = end;
  }
  return out;
}

// Inserted values are never rescanned, so a "{{x}}" inside a value stays literal. An unclosed "{{"
// ends the scan and the rest is copied as it is.
std::string fill_template(std::string_view text, const std::vector<Fill>& fills) {
  std::string out;
  out.reserve(text.size() + 256);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(open + 2, close - open - 2);
    out.append(text.substr(pos, open - pos));
    const Fill* match = nullptr;
    for (const Fill& fill : fills) {
      // The loop does not stop at the first match, so when a name appears twice in `fills` the
      // last pair wins.
      if (fill.first == name) match = &fill;
    }
    if (match != nullptr) {
      out += match->second;
    } else {
      out.append(text.substr(open, close + 2 - open));
    }
    pos = close + 2;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace kestro::node_scripts
