// The signer against AWS's SigV4 test suite (every case), plus the S3 rules the suite does not cover.
#include "kestro_core/cloud/aws/sigv4_signer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kestro_core/cloud/aws/uri_encoding.h"
#include "tests/unit/aws/reference_data.h"

namespace aws {
namespace {

namespace fs = std::filesystem;

SystemTime suite_time() {
  // 2015-08-30T12:36:00Z, the X-Amz-Date of every case.
  return SystemTime(std::chrono::seconds(1440938160));
}

// A .req file: request line, headers (a line starting with white space continues the previous
// value), a blank line, the body. The path and query are written unencoded.
HttpRequest parse_suite_request(const std::string& text) {
  HttpRequest request;
  std::size_t line_end = text.find('\n');
  std::string first = text.substr(0, line_end);
  request.method = first.substr(0, first.find(' '));
  std::string target =
      first.substr(request.method.size() + 1, first.rfind(" HTTP/") - request.method.size() - 1);
  std::size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string::npos) {
    std::string query = target.substr(question + 1);
    std::size_t start = 0;
    while (start < query.size()) {
      std::size_t amp = query.find('&', start);
      std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
      std::size_t eq = pair.find('=');
      request.query.emplace_back(uri_decode(pair.substr(0, eq)),
                                 eq == std::string::npos ? "" : uri_decode(pair.substr(eq + 1)));
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
  }
  std::size_t pos = line_end == std::string::npos ? text.size() : line_end + 1;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    if (line.empty()) {
      request.body = text.substr(pos);
      break;
    }
    if (line[0] == ' ' || line[0] == '\t') {
      request.headers.back().second += "\n" + line;
      continue;
    }
    std::size_t colon = line.find(':');
    request.headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
  return request;
}

struct SuiteCase {
  std::string name;
  fs::path dir;
};

std::vector<SuiteCase> suite_cases() {
  std::vector<SuiteCase> cases;
  fs::path root = aws::testing::reference_dir() / "sigv4-testsuite";
  if (!fs::is_directory(root)) return cases;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) continue;
    std::string name = entry.path().filename().string();
    if (fs::exists(entry.path() / (name + ".req"))) cases.push_back({name, entry.path()});
  }
  return cases;
}

TEST(Sigv4SignerTest, PassesEveryCaseOfTheSuite) {
  std::vector<SuiteCase> cases = suite_cases();
  if (cases.empty()) GTEST_SKIP() << "AWS SigV4 test suite not found under " << aws::testing::reference_dir();
  int passed = 0;
  for (const SuiteCase& suite_case : cases) {
    SCOPED_TRACE(suite_case.name);
    auto file = [&](const char* ext) {
      return aws::testing::read_text(suite_case.dir / (suite_case.name + ext));
    };
    HttpRequest request = parse_suite_request(file(".req"));
    Credentials credentials{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", {}, "static"};
    // Cases with temporary credentials name their token in the canonical request; "header-after"
    // adds its token only once signing is done, so it signs without one.
    const std::string creq = file(".creq");
    const std::string token_line = "\nx-amz-security-token:";
    if (std::size_t at = creq.find(token_line); at != std::string::npos) {
      std::size_t start = at + token_line.size();
      credentials.session_token = creq.substr(start, creq.find('\n', start) - start);
    }
    SigningDetails details = sign_request(request, credentials, {"us-east-1", "service"}, suite_time());
    EXPECT_EQ(details.canonical_request, creq);
    EXPECT_EQ(details.string_to_sign, file(".sts"));
    EXPECT_EQ(details.authorization, file(".authz"));
    EXPECT_EQ(find_header(request.headers, "Authorization"), file(".authz"));
    if (details.authorization == file(".authz")) ++passed;
  }
  std::printf("SigV4 suite: %d of %zu cases passed\n", passed, cases.size());
  EXPECT_GE(cases.size(), 28u);
}

const Credentials kS3Credentials{
    "AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "", {}, "static"};

TEST(Sigv4SignerTest, S3SignsThePayloadHashHeader) {
  // AWS's documented S3 example: GET /test.txt with a Range header on 2013-05-24.
  HttpRequest request{
      "GET", "/test.txt", {}, {{"Host", "examplebucket.s3.amazonaws.com"}, {"Range", "bytes=0-9"}}, ""};
  SigningDetails details = sign_request(request, kS3Credentials, {"us-east-1", "s3", true, false},
                                        SystemTime(std::chrono::seconds(1369353600)));
  EXPECT_EQ(details.signature, "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(find_header(request.headers, "x-amz-content-sha256"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sigv4SignerTest, S3PathIsSignedAsSentAndUnsignedPayloadIsNamed) {
  HttpRequest request{"PUT", "/my-bucket/a%20b/c%2Bd//../x.txt", {}, {{"Host", "127.0.0.1:5000"}}, "hello"};
  SigningDetails details =
      sign_request(request, kS3Credentials, {"us-east-1", "s3", true, true}, SystemTime{});
  EXPECT_EQ(details.canonical_request.substr(0, details.canonical_request.find('\n', 4)),
            "PUT\n/my-bucket/a%20b/c%2Bd//../x.txt");
  EXPECT_EQ(find_header(request.headers, "x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
  EXPECT_TRUE(details.canonical_request.ends_with("\nUNSIGNED-PAYLOAD"));
}

TEST(Sigv4SignerTest, OtherServicesEncodeTheWirePathAgain) {
  HttpRequest request{"GET", "/functions/a%3Ab/x", {}, {{"Host", "lambda.us-east-1.amazonaws.com"}}, ""};
  SigningDetails details = sign_request(request, kS3Credentials, {"us-east-1", "lambda"}, SystemTime{});
  EXPECT_NE(details.canonical_request.find("\n/functions/a%253Ab/x\n"), std::string::npos);
}

TEST(Sigv4SignerTest, ResigningReplacesTheOldSignatureHeaders) {
  HttpRequest request{"POST", "/", {}, {{"Host", "sts.amazonaws.com"}}, "Action=GetCallerIdentity"};
  Credentials with_token = kS3Credentials;
  with_token.session_token = "token-1";
  (void)sign_request(request, with_token, {"us-east-1", "sts"}, SystemTime{});
  with_token.session_token = "token-2";
  SigningDetails details =
      sign_request(request, with_token, {"us-east-1", "sts"}, SystemTime(std::chrono::hours(1)));
  int authorizations = 0, tokens = 0;
  for (const auto& [name, value] : request.headers) {
    authorizations += same_header_name(name, "Authorization");
    tokens += same_header_name(name, "X-Amz-Security-Token");
  }
  EXPECT_EQ(authorizations, 1);
  EXPECT_EQ(tokens, 1);
  EXPECT_EQ(find_header(request.headers, "X-Amz-Security-Token"), "token-2");
  EXPECT_EQ(find_header(request.headers, "X-Amz-Date"), "19700101T010000Z");
  EXPECT_EQ(details.authorization.find(with_token.secret_access_key), std::string::npos);
}

}  // namespace
}  // namespace aws
