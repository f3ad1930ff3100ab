/*
 * Checks read_json against nlohmann's Json::parse. Every accepted text must give a value equal to
 * what Json::parse gives. Every refused text must return false with an error that names the offset
 * where reading stopped.
 */
#include "kestro_core/cloud/aws/protocol/json_text_reader.h"

#include <gtest/gtest.h>

namespace aws::protocol_detail {
namespace {

TEST(JsonTextReaderTest, ReadsWhatNlohmannReads) {
  const char* texts[] = {
      R"({"a": [1, -2, 3.5, 1e3, -0.0, 18446744073709551615, -9223372036854775808], "b": {"c": null}})",
      R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20AC\ud834\udd1e", "Grüße 🚀", ""])",
      " \n\t{ } ",
      "[[], {}, true, false, null, 0]",
  };
  for (const char* text : texts) {
    Json mine;
    std::string error;
    ASSERT_TRUE(read_json(text, mine, error)) << text << ": " << error;
    // Comparing with Json::parse covers the edge cases in the texts: both ends of the 64-bit
    // integer range, -0.0, a surrogate-pair escape, raw multi-byte UTF-8, and whitespace around a
    // value.
    EXPECT_EQ(mine, Json::parse(text)) << text;
  }
}

TEST(JsonTextReaderTest, RefusesWhatIsNotJson) {
  // The brackets balance, so this text is refused only because of how deeply it nests.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  const std::string bad_utf8 = "[\"\xff\"]";
  const std::string overlong = "[\"\xc0\xaf\"]";
  const std::string control = "[\"a\x01\"]";
  const std::string cases[] = {"",
                               "{",
                               "[1,]",
                               "{\"a\" 1}",
                               "{'a': 1}",
                               "[01]",
                               "[1.]",
                               "[.5]",
                               "[1e]",
                               "[+1]",
                               "[tru]",
                               "nul",
                               "[\"\\x\"]",
                               "[\"\\ud800\"]",
                               "[\"\\udc00\"]",
                               "[\"\\u12g4\"]",
                               "[\"open",
                               "[1] [2]",
                               "[1e400]",
                               deep,
                               bad_utf8,
                               overlong,
                               control};
  for (const std::string& text : cases) {
    Json out;
    std::string error;
    EXPECT_FALSE(read_json(text, out, error)) << text.substr(0, 40);
    // Every refusal must say where it failed, from an empty text to trailing input after a
    // complete value. Only the first 40 characters are printed, so the deep case stays readable.
    EXPECT_NE(error.find("at offset"), std::string::npos) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace aws::protocol_detail
