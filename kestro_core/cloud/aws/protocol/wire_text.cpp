/*
 * Text encodings the wire protocols need: base64, percent encoding, XML escaping, Content-MD5,
 * UTF-8 checking, case-insensitive header lookup and strict number parsing. Lookup tables for
 * base64 values and unreserved characters are built at compile time and read once per byte. Base64
 * decoding and checking share one routine, which writes output only when given a string. The
 * number parsers copy their input because strtoll and strtod need terminated text, then require
 * that the whole text was consumed.
 */
#include "kestro_core/cloud/aws/protocol/wire_text.h"

#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace aws::protocol_detail {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Values of base64 characters; kPad for '=', kSpace for blanks and line breaks, kBad for the rest.
constexpr unsigned char kPad = 64, kSpace = 65, kBad = 255;
constexpr std::array<unsigned char, 256> kBase64 = [] {
  std::array<unsigned char, 256> table{};
  table.fill(kBad);
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  table['='] = kPad;
  for (unsigned char c : {' ', '\n', '\r', '\t'}) table[c] = kSpace;
  return table;
}();

// RFC 3986 unreserved characters: A-Z a-z 0-9 - _ . ~
constexpr std::array<bool, 256> kUnreserved = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '.' || c == '~';
  }
  return table;
}();

bool is_unreserved(unsigned char c) { return kUnreserved[c]; }
}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Exact size: every started group of three bytes becomes four characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size, since size - 2 would wrap around for inputs under two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  // One byte left gives two characters and "=="; two bytes give three characters and "=". Example:
  // "Ma" packs to 0x4D6100, whose indexes 19, 22 and 4 give "TWE=".
  if (i + 1 == bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned v =
        (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

namespace {
// Decodes base64 into `out` (when not null), or only checks it; false when it is not base64. A table
// lookup per character: object bodies and function packages are large.
bool decode_base64(std::string_view text, std::string* out) {
  unsigned buffer = 0;
  int bits = 0, padding = 0;
  std::size_t symbols = 0;
  for (char ch : text) {
    unsigned char v = kBase64[static_cast<unsigned char>(ch)];
    if (v < 64) {
      // Data after a '=' is refused.
      if (padding > 0) return false;
      ++symbols;
      buffer = (buffer << 6) | v;
      bits += 6;
      // Emits a byte whenever eight bits are pending. Leftover bits before the padding are
      // dropped, and the growing shift only loses bits already emitted.
      if (bits >= 8) {
        bits -= 8;
        if (out != nullptr) out->push_back(static_cast<char>((buffer >> bits) & 0xFF));
      }
    } else if (v == kPad) {
      ++padding;
      ++symbols;
    } else if (v != kSpace) {
      return false;
    }
  }
  // Padding counts as a symbol, so unpadded "TWE" fails the multiple-of-four test; empty text
  // passes and decodes to nothing.
  return symbols % 4 == 0 && padding <= 2;
}
}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  if (!decode_base64(text, &out)) return std::nullopt;
  return out;
}

bool is_base64(std::string_view text) { return decode_base64(text, nullptr); }

std::string percent_encode(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Written into a buffer sized for the worst case, then cut: user data and file bodies go through
  // here, and appending byte by byte costs more than the rest of their serialization.
  std::string out(text.size() * 3, '\0');
  char* p = out.data();
  for (unsigned char c : text) {
    // Slash survives only with keep_slash. Everything else outside the unreserved set, space
    // included, becomes %XX in uppercase hex: "a b/c" without keep_slash gives "a%20b%2Fc".
    if (is_unreserved(c) || (keep_slash && c == '/')) {
      *p++ = static_cast<char>(c);
    } else {
      p[0] = '%';
      p[1] = kHex[c >> 4];
      p[2] = kHex[c & 15];
      p += 3;
    }
  }
  // Cut to the bytes actually written.
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

namespace {

// Escapes what XML text must escape; inside an attribute also quotes and the white space that
// attribute normalisation would otherwise turn into blanks.
void append_xml_escaped(std::string& out, std::string_view text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      default:
        break;
    }
    if (attribute) {
      switch (c) {
        case '"':
          out += "&quot;";
          continue;
        case '\n':
          out += "&#10;";
          continue;
        case '\r':
          out += "&#13;";
          continue;
        case '\t':
          out += "&#09;";
          continue;
        default:
          break;
      }
    }
    // Every other byte, including UTF-8 sequences, is copied unchanged.
    out += c;
  }
}

}  // namespace

void append_xml_text(std::string& out, std::string_view text) { append_xml_escaped(out, text, false); }

void append_xml_attribute(std::string& out, std::string_view text) { append_xml_escaped(out, text, true); }

std::string content_md5(std::string_view body) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(body.data(), body.size(), digest, &size, EVP_md5(), nullptr);
  // Base64 of the raw 16 digest bytes, not hex text.
  return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::string number_text(const Json& value) {
  // Text values pass through as they are (a "NaN" or a number held as text); others use the JSON
  // library's serialization.
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// Returns the length, 1 to 4, of the well-formed UTF-8 sequence at start, or 0. start must lie
// before stop, since p[0] is read without a check.
std::size_t utf8_sequence(const char* start, const char* stop) {
  auto p = reinterpret_cast<const unsigned char*>(start);
  auto end = reinterpret_cast<const unsigned char*>(stop);
  // The bounds test comes first, so a truncated sequence gives 0 instead of reading past stop.
  auto cont = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return p + i < end && p[i] >= low && p[i] <= high;
  };
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  // C0 and C1 could only start overlong forms, so two-byte leads begin at C2; "é" (C3 A9) gives 2.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  // E0 needs A0 or more to exclude overlong forms. ED is capped at 9F so that surrogates (ED A0 80
  // and up) fail.
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  // F0 needs 90 or more, and F4 stays at or below 8F, so nothing passes U+10FFFF; F5 and above
  // fall through to 0.
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

bool valid_utf8(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // Eight ASCII bytes at a time: most text is ASCII.
    std::uint64_t block;
    // memcpy reads the block without alignment needs; the mask is zero only when all eight top
    // bits are clear, meaning all ASCII.
    if (end - p >= 8 && (std::memcpy(&block, p, 8), (block & 0x8080808080808080ull) == 0)) {
      p += 8;
      continue;
    }
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    std::size_t length = utf8_sequence(p, end);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

const std::string* header_named(const std::vector<std::pair<std::string, std::string>>& headers,
                                std::string_view name) {
  // Linear scan; the first match wins when a name repeats.
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return &value;
  }
  return nullptr;
}

std::optional<long long> parse_integer(std::string_view text) {
  if (text.empty() || text.size() > 30) return std::nullopt;
  std::string copy(text);
  char* end = nullptr;
  // Cleared because strtoll sets errno only on failure, and a stale ERANGE would reject good
  // input.
  errno = 0;
  long long value = std::strtoll(copy.c_str(), &end, 10);
  // Rejects trailing text ("12a"), overflow and leading blanks (" 12"), which strtoll would
  // otherwise skip; a leading sign is accepted.
  if (end != copy.c_str() + copy.size() || errno == ERANGE ||
      std::isspace(static_cast<unsigned char>(copy[0]))) {
    return std::nullopt;
  }
  return value;
}

std::optional<Json> parse_float(std::string_view text) {
  // Returned as JSON strings, since JSON numbers cannot express these three values.
  if (text == "NaN" || text == "Infinity" || text == "-Infinity") return Json(std::string(text));
  if (text.empty() || text.size() > 64) return std::nullopt;
  std::string copy(text);
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(value) ||
      std::isspace(static_cast<unsigned char>(copy[0]))) {
    return std::nullopt;
  }
  return Json(value);
}

}  // namespace aws::protocol_detail
