#include "kestro_core/command/json_text.h"

#include <gtest/gtest.h>

namespace kestro {
namespace {

const Json kSample = Json::parse(R"({"name": "Zürich", "list": [1, 2.5, true, null], "empty": {}, "none": []})");

TEST(JsonText, CompactFormHasOneBlankAfterCommasAndColonsAndKeepsNonAscii) {
  EXPECT_EQ(to_compact_text(kSample),
            R"({"name": "Zürich", "list": [1, 2.5, true, null], "empty": {}, "none": []})");
  EXPECT_EQ(to_compact_text(Json("quote \" and \\ and \n")), R"("quote \" and \\ and \n")");
}

TEST(JsonText, IndentedFormKeepsOrEscapesNonAscii) {
  const Json doc = Json::parse(R"({"a": "é", "b": [], "c": {"d": 1}})");
  EXPECT_EQ(to_indented_text(doc), "{\n  \"a\": \"é\",\n  \"b\": [],\n  \"c\": {\n    \"d\": 1\n  }\n}");
  EXPECT_EQ(to_indented_text(Json("é😀"), NonAscii::kEscape), "\"\\u00e9\\ud83d\\ude00\"");
}

TEST(JsonText, MessageFormUsesSingleQuotes) {
  EXPECT_EQ(message_list({"a", "b"}), "['a', 'b']");
  EXPECT_EQ(message_list({}), "[]");
  EXPECT_EQ(to_message_text(Json::parse(R"({"op-1": "t", "n": 2, "f": false, "x": null})")),
            "{'op-1': 't', 'n': 2, 'f': False, 'x': null}");
  EXPECT_EQ(to_message_text(Json("it's")), R"('it\'s')");
}

TEST(JsonText, InvalidUtf8IsReplacedNotFatal) {
  const Json bad = std::string("ok\xff\xfe");
  EXPECT_EQ(to_compact_text(bad), "\"ok\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_NO_THROW(to_indented_text(bad, NonAscii::kEscape));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));  // overlong '/'
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_TRUE(is_valid_utf8("Zürich 😀"));
}

TEST(JsonText, ParseReportsWhereItFailed) {
  EXPECT_TRUE(parse_json(R"({"a": 1})").ok());
  const auto truncated = parse_json(R"({"a": )");
  ASSERT_FALSE(truncated.ok());
  EXPECT_NE(truncated.message().find("parse error"), std::string::npos) << truncated.message();
}

}  // namespace
}  // namespace kestro
