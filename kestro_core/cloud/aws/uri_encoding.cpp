/*
 * Wraps the protocol layer's percent-encoder for single strings and for query lists, and decodes
 * %XX sequences by hand.
 */
#include "kestro_core/cloud/aws/uri_encoding.h"

#include "kestro_core/cloud/aws/protocol/wire_text.h"

namespace aws {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string uri_encode(std::string_view text, bool keep_slash) {
  return protocol_detail::percent_encode(text, keep_slash);
}

std::string uri_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The i + 2 < size test requires two characters after the '%'. "%41" (size 3) decodes, while a
    // trailing "%4" is copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // Each escape becomes one byte: "%2F" gives 2*16+15 = 47, which is '/'.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string encode_query(const std::vector<std::pair<std::string, std::string>>& query) {
  std::string out;
  for (const auto& [name, value] : query) {
    if (!out.empty()) out.push_back('&');
    // Names and values are encoded with '/' encoded too, since keep_slash defaults to false.
    out += uri_encode(name);
    out.push_back('=');
    out += uri_encode(value);
  }
  return out;
}

}  // namespace aws
