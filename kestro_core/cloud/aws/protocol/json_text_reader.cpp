/*
 * Parses JSON text by recursive descent, using a byte cursor p_ that moves from begin_ toward
 * end_. value looks at the next non-blank byte and passes control to object, array, string, the
 * literals or number. object and array call back into value one level deeper and refuse anything
 * beyond kMaxDepth. skip_value checks the same grammar but keeps nothing. Every failing step goes
 * through fail, which records only the first message and its byte offset. read_json reads one
 * value and then requires that only blanks remain.
 */
#include "kestro_core/cloud/aws/protocol/json_text_reader.h"

#include <charconv>

#include "kestro_core/cloud/aws/protocol/wire_text.h"

namespace aws::protocol_detail {

namespace {

// Encodes one code point as one to four UTF-8 bytes; escape passes at most U+10FFFF. Example:
// U+00E9 gives 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

// Reading the text as unsigned bytes makes the tests against 0x20 and 0x80 see bytes above 127 as
// large values. The reader keeps pointers into text, so the text must outlive it.
JsonTextReader::JsonTextReader(std::string_view text)
    : begin_(reinterpret_cast<const unsigned char*>(text.data())), p_(begin_), end_(begin_ + text.size()) {}

bool JsonTextReader::fail(const char* what) {
  // Only the first failure is recorded. An outer step that fails because an inner one did
  // therefore cannot overwrite the precise message. The offset counts bytes from the start of the
  // text.
  if (error_.empty()) error_ = std::string(what) + " at offset " + std::to_string(p_ - begin_);
  return false;
}

void JsonTextReader::skip_space() {
  while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
}

char JsonTextReader::peek() {
  skip_space();
  return p_ < end_ ? static_cast<char>(*p_) : '\0';
}

bool JsonTextReader::consume(char c) {
  skip_space();
  if (p_ == end_ || *p_ != static_cast<unsigned char>(c)) return false;
  ++p_;
  return true;
}

bool JsonTextReader::at_end() {
  skip_space();
  return p_ == end_;
}

// depth is the nesting of the enclosing container. read_json passes 0, so the outermost object or
// array is depth 1, and at most kMaxDepth brackets can be open at once.
bool JsonTextReader::value(Json& out, int depth) {
  switch (peek()) {
    case '\0':
      return fail("unexpected end of text");
    case '{':
      return object(out, depth + 1);
    case '[':
      return array(out, depth + 1);
    case '"': {
      std::string text;
      if (!string(text)) return false;
      out = std::move(text);
      return true;
    }
    case 't':
      return literal("true") && (out = true, true);
    case 'f':
      return literal("false") && (out = false, true);
    case 'n':
      return literal("null") && (out = nullptr, true);
    default:
      // Anything else must start a number; number reports "invalid value" when the byte is neither
      // '-' nor a digit.
      return number(out);
  }
}

// Member names are read into a scratch string, so escapes and UTF-8 in them are still checked.
// Scalars are read through value and dropped.
bool JsonTextReader::skip_value(int depth) {
  char c = peek();
  if (c == '{' || c == '[') {
    if (depth + 1 > kMaxDepth) return fail("nesting too deep");
    ++p_;
    char close = c == '{' ? '}' : ']';
    if (consume(close)) return true;
    do {
      if (c == '{') {
        std::string key;
        if (peek() != '"' || !string(key) || !consume(':')) return fail("expected a member");
      }
      if (!skip_value(depth + 1)) return false;
    } while (consume(','));
    return consume(close) || fail("expected ',' or a closing bracket");
  }
  Json ignored;
  return value(ignored, depth);
}

bool JsonTextReader::literal(std::string_view word) {
  skip_space();
  // The whole word must match byte for byte. What follows it is left to the caller, so "truex"
  // fails at the later ',' or end check.
  if (static_cast<std::size_t>(end_ - p_) < word.size() ||
      std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word) {
    return fail("invalid literal");
  }
  p_ += word.size();
  return true;
}

// Members are appended in text order directly onto the ordered map's underlying vector, bypassing
// the map's own emplace, so a repeated key is kept twice. Each value is read in place into its new
// slot. On failure, out keeps the members read so far.
bool JsonTextReader::object(Json& out, int depth) {
  if (depth > kMaxDepth) return fail("nesting too deep");
  ++p_;
  out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  if (consume('}')) return true;
  do {
    std::string key;
    if (peek() != '"' || !string(key)) return fail("expected a member name");
    if (!consume(':')) return fail("expected ':'");
    members.Container::emplace_back(std::move(key), Json());
    if (!value(members.back().second, depth)) return false;
  } while (consume(','));
  return consume('}') || fail("expected ',' or '}'");
}

bool JsonTextReader::array(Json& out, int depth) {
  if (depth > kMaxDepth) return fail("nesting too deep");
  ++p_;
  out = Json::array();
  auto& items = out.get_ref<Json::array_t&>();
  if (consume(']')) return true;
  do {
    items.emplace_back();
    if (!value(items.back(), depth)) return false;
  } while (consume(','));
  return consume(']') || fail("expected ',' or ']'");
}

// Reads exactly four hex digits of either case, most significant first: "00e9" gives 0xE9. It
// returns false without calling fail, so escape can name the bad escape itself.
bool JsonTextReader::hex4(std::uint32_t& code) {
  if (end_ - p_ < 4) return false;
  code = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned char c = *p_++;
    code <<= 4;
    if (c >= '0' && c <= '9') {
      code |= c - '0';
    } else if (c >= 'a' && c <= 'f') {
      code |= c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      code |= c - 'A' + 10;
    } else {
      return false;
    }
  }
  return true;
}

bool JsonTextReader::escape(std::string& out) {
  if (++p_ == end_) return fail("unexpected end of text");
  switch (*p_++) {
    case '"':
      out += '"';
      return true;
    case '\\':
      out += '\\';
      return true;
    case '/':
      out += '/';
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      return fail("invalid escape");
  }
  std::uint32_t code = 0;
  if (!hex4(code)) return fail("invalid \\u escape");
  if (code >= 0xDC00 && code <= 0xDFFF) return fail("lone low surrogate");
  if (code >= 0xD800 && code <= 0xDBFF) {
    std::uint32_t low = 0;
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail("lone high surrogate");
    p_ += 2;
    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return fail("invalid surrogate pair");
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, code);
  return true;
}

// The caller has already seen the opening quote. Runs of printable ASCII are copied with one
// append each. Escapes are decoded and raw control bytes are refused. Bytes of 0x80 and above must
// form a whole sequence as utf8_sequence measures it, and that sequence is copied unchanged.
bool JsonTextReader::string(std::string& out) {
  ++p_;  // the opening quote
  while (true) {
    const unsigned char* run = p_;
    while (p_ < end_ && *p_ >= 0x20 && *p_ < 0x80 && *p_ != '"' && *p_ != '\\') ++p_;
    out.append(reinterpret_cast<const char*>(run), p_ - run);
    if (p_ == end_) return fail("unterminated string");
    unsigned char c = *p_;
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c == '\\') {
      if (!escape(out)) return false;
    } else if (c < 0x20) {
      return fail("control character in a string");
    } else {
      std::size_t length =
          utf8_sequence(reinterpret_cast<const char*>(p_), reinterpret_cast<const char*>(end_));
      if (length == 0) return fail("invalid UTF-8");
      out.append(reinterpret_cast<const char*>(p_), length);
      p_ += length;
    }
  }
}

bool JsonTextReader::digits() {
  const unsigned char* start = p_;
  while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  return p_ > start;
}

// Follows the JSON number grammar: an optional '-', then a single '0' or a run of digits, then an
// optional fraction and exponent that each need at least one digit. "01" reads as 0 and leaves "1"
// for the caller to reject.
bool JsonTextReader::number(Json& out) {
  skip_space();
  const unsigned char* start = p_;
  if (p_ < end_ && *p_ == '-') ++p_;
  if (p_ < end_ && *p_ == '0') {
    ++p_;
  } else if (!digits()) {
    return fail("invalid value");
  }
  bool integral = true;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    integral = false;
    if (!digits()) return fail("invalid number");
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    integral = false;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (!digits()) return fail("invalid number");
  }
  const char* first = reinterpret_cast<const char*>(start);
  const char* last = reinterpret_cast<const char*>(p_);
  // An integer tries int64 first, then uint64 for non-negative values above the int64 range, so
  // 18446744073709551615 stays exact. A negative integer below the int64 range, and any number
  // with a fraction or exponent, becomes a double.
  if (integral) {
    std::int64_t value = 0;
    if (std::from_chars(first, last, value).ec == std::errc()) {
      out = value;
      return true;
    }
    std::uint64_t unsigned_value = 0;
    if (*first != '-' && std::from_chars(first, last, unsigned_value).ec == std::errc()) {
      out = unsigned_value;
      return true;
    }
  }
  double value = 0;
  // from_chars reports a value beyond double's range, such as 1e400, as an error.
  if (std::from_chars(first, last, value).ec != std::errc()) return fail("number out of range");
  out = value;
  return true;
}

bool read_json(std::string_view text, Json& out, std::string& error) {
  JsonTextReader reader(text);
  // The trailing check runs only after a whole value was read. Its offset points at the first
  // non-blank byte left over.
  if (reader.value(out, 0) && (reader.at_end() || reader.fail("unexpected text after the value")))
    return true;
  error = reader.error();
  return false;
}

}  // namespace aws::protocol_detail
