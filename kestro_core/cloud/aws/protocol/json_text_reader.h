// Reads JSON text: reply bodies of the json and rest-json protocols, error bodies, documents. A reader
// of its own in place of nlohmann's parse, which keeps every character for its error messages and
// costs several times the rest of a call (see bench/aws_protocol). Strict RFC 8259 JSON: UTF-8 text,
// escapes including surrogate pairs, no trailing content, nesting at most 512 deep.
// Internal to the protocol layer. Thread-safe as long as each reader stays on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kestro_core/cloud/aws/protocol/service_model.h"

namespace aws::protocol_detail {

// The value of `text`: integers as integers (unsigned above the signed range), other numbers as
// doubles (a number beyond a double's range is refused), members in their order (a repeated member
// is kept twice; lookups find the first). False with a description and offset in `error` when the
// text is not JSON.
bool read_json(std::string_view text, Json& out, std::string& error);

// The pieces read_json is made of, for readers that build something else than a plain value (the
// shape-guided reader of json_codec). Every reading step returns false on text that is not JSON,
// after which error() describes the first problem.
class JsonTextReader {
 public:
  static constexpr int kMaxDepth = 512;

  explicit JsonTextReader(std::string_view text);

  void skip_space();
  // The next character after blanks (0 at the end of the text).
  char peek();
  // Takes `c` if it is the next character after blanks.
  bool consume(char c);
  bool at_end();

  bool value(Json& out, int depth);  // any value, as read_json reads it
  bool skip_value(int depth);        // any value, read and dropped
  bool string(std::string& out);     // at a '"'
  bool number(Json& out);
  bool literal(std::string_view word);  // "true", "false" or "null" at this point

  bool fail(const char* what);
  const std::string& error() const { return error_; }

 private:
  bool object(Json& out, int depth);
  bool array(Json& out, int depth);
  bool hex4(std::uint32_t& code);
  bool escape(std::string& out);
  bool digits();

  std::string error_;
  const unsigned char* begin_;
  const unsigned char* p_;
  const unsigned char* end_;
};

}  // namespace aws::protocol_detail
