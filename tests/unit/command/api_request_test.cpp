#include "kestro_core/command/api_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kestro_core/command/base64.h"
#include "tests/support/temp_home.h"

namespace kestro {
namespace {

using ::testing::ElementsAre;

ApiConversion convert(const char* request_json) {
  ::testing::internal::CaptureStdout();
  ApiConversion conversion = request_dict_to_args(Json::parse(request_json));
  ::testing::internal::GetCapturedStdout();
  return conversion;
}

TEST(RequestToArgs, BuildsTheCommandLineVectorInRequestOrder) {
  struct Case {
    const char* request;
    ArgList expected;
  };
  const Case cases[] = {
      {R"({"command": "help", "key-name": "k"})", {"kestro-core", "help"}},
      {R"({"stack-id": "s", "command": "status", "key-name": "k", "summary": true})",
       {"kestro-core", "status", "--stack-id", "s", "--key-name", "k", "--summary"}},
      {R"({"command": "fetch", "host": "h", "all": true})", {"kestro-core", "fetch", "--all"}},
      {R"({"command": "blocks", "instance-count": 1, "duration-hours": 2.0})",
       {"kestro-core", "blocks", "--instance-count", "1", "--duration-hours", "2.0"}},
      {R"({"command": "delete", "force": false, "region": null, "stack-id": ""})",
       {"kestro-core", "delete", "--stack-id", ""}},
  };
  for (const auto& c : cases) {
    const ApiConversion conversion = convert(c.request);
    ASSERT_TRUE(conversion.ok) << c.request;
    EXPECT_EQ(conversion.args, c.expected) << c.request;
  }
  EXPECT_EQ(conversion_success_json({"kestro-core", "help"}).dump(),
            R"({"status_alias":"succeeded","status_code":0,"output_msg":["kestro-core","help"]})");
}

TEST(RequestToArgs, RefusesMalformedRequestsWithApiCodes) {
  struct Case {
    const char* request;
    int code;
    const char* error_start;
  };
  const Case cases[] = {
      {R"([])", 1001, "[x] The request: [] is not a dictionary."},
      {R"({})", 1002, "[x] Command not found. Expected: 'command': 'COMMAND_NAME'."},
      {R"({"command": "sshell"})", 1003, "[x] Command: sshell is invalid. Valid: ['config', "},
      {R"x({"command": "sftp (*CMD ONLY*)"})x", 1003, "[x] Command: sftp (*CMD ONLY*) is invalid."},
      {R"({"command": "status", "stack-id": ["a"]})", 1001, "[x] The value of: stack-id is not"},
      {R"({"command": "status", "region": {"a": 1}})", 1001, "[x] The value of: region is not"},
  };
  for (const auto& c : cases) {
    const ApiConversion conversion = convert(c.request);
    EXPECT_FALSE(conversion.ok) << c.request;
    EXPECT_EQ(conversion.record.status_code, c.code) << c.request;
    EXPECT_THAT(conversion.record.error_msg, ::testing::StartsWith(c.error_start)) << c.request;
  }
}

TEST(Base64, RoundTripsAndToleratesLineBreaks) {
  for (const std::string bytes : {std::string(""), std::string("f"), std::string("fo"), std::string("foo"),
                                  std::string("\0\xff\x10 binary", 10)}) {
    auto decoded = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value(), bytes);
  }
  EXPECT_EQ(base64_encode("any carnal pleas"), "YW55IGNhcm5hbCBwbGVhcw==");
  EXPECT_EQ(base64_decode("YW55IGNh\ncm5hbCBw\r\nbGVhcw==").value(), "any carnal pleas");
  EXPECT_FALSE(base64_decode("YW5").ok());
  EXPECT_FALSE(base64_decode("YW=5").ok());
  EXPECT_FALSE(base64_decode("Y===").ok());
}

TEST(FileToBase64, JsonFileComesBackAsTheSameDocument) {
  testing::TempHome home;
  const std::string path = home.path() + "/c.json";
  testing::write_file(path, "{\n  \"name\":\"Zürich\",\n  \"n\":[1,\n2]}\n");
  auto encoded = json_file_to_base64(path);
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(base64_decode(encoded.value()).value(), R"({"name": "Zürich", "n": [1, 2]})");
  auto decoded = base64_to_json_data(encoded.value());
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.value(), Json::parse(R"({"name": "Zürich", "n": [1, 2]})"));

  testing::write_file(path, "{not json");
  EXPECT_THAT(json_file_to_base64(path).message(), ::testing::StartsWith("[x] Failed to load file: " + path + ". Error: "));
  EXPECT_THAT(text_file_to_base64(home.path() + "/none").message(), ::testing::StartsWith("[x] Failed to load file: "));
}

TEST(Base64ToData, ReportsUndecodableInput) {
  EXPECT_EQ(base64_to_text_data(base64_encode("ssh-ed25519 AAAA key")).value(), "ssh-ed25519 AAAA key");
  for (const std::string bad : {std::string("abc"), base64_encode("\xff\xfe"), base64_encode("{oops")}) {
    EXPECT_THAT(base64_to_json_data(bad).message(),
                ::testing::StartsWith("[x] Failed to decode the encoded data. Error: "))
        << bad;
  }
  EXPECT_TRUE(base64_to_json_data(base64_encode("[1]")).ok()) << "any JSON value comes back";
}

}  // namespace
}  // namespace kestro
