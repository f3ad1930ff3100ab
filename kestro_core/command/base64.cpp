#include "kestro_core/command/base64.h"

#include <array>

namespace kestro {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> make_decode_table() {
  std::array<int, 256> table{};
  for (int& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr auto kDecode = make_decode_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  // Keep only alphabet characters and '='; everything else (line breaks, blanks) is ignored.
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c == '=' || kDecode[static_cast<unsigned char>(c)] >= 0) clean += c;
  }
  if (clean.size() % 4 != 0) {
    return Result<std::string>::failure("Incorrect padding: " + std::to_string(clean.size()) +
                                        " base64 characters is not a multiple of 4");
  }
  const std::size_t fill_start = clean.find('=');
  if (fill_start != std::string::npos) {
    const std::size_t fill = clean.size() - fill_start;
    if (fill > 2 || clean.find_first_not_of('=', fill_start) != std::string::npos) {
      return Result<std::string>::failure("Invalid base64: misplaced '=' at position " + std::to_string(fill_start));
    }
  }
  std::string out;
  out.reserve(clean.size() / 4 * 3);
  for (std::size_t i = 0; i < clean.size(); i += 4) {
    unsigned v = 0;
    int fill = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = clean[i + j];
      v <<= 6;
      if (c == '=') {
        ++fill;
      } else {
        v |= static_cast<unsigned>(kDecode[static_cast<unsigned char>(c)]);
      }
    }
    out += static_cast<char>((v >> 16) & 0xff);
    if (fill < 2) out += static_cast<char>((v >> 8) & 0xff);
    if (fill < 1) out += static_cast<char>(v & 0xff);
  }
  return Result<std::string>::success(std::move(out));
}

}  // namespace kestro
