// The credential sources and the default chain: environment, profile files, the instance role through
// IMDSv2 (against a local metadata server), refresh before expiry, and secrets kept out of messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "kestro_core/cloud/aws/default_credentials.h"
#include "kestro_core/cloud/aws/iso8601.h"
#include "tests/unit/aws/local_http_server.h"

namespace aws {
namespace {

using aws::testing::LocalHttpServer;
using aws::testing::ScriptedReply;

// The map is copied into the lambda; a name absent from it reads as unset instead of falling
// through to the process environment.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// Unlike the shared support helper, this one never changes HOME: it only creates
// <tmp>/aws-home-<pid>/.aws, and tests pass its path to the providers through an env lookup.
class TempHome {
 public:
  TempHome() : path_(std::filesystem::temp_directory_path() / ("aws-home-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_ / ".aws");
  }
  ~TempHome() { std::filesystem::remove_all(path_); }
  // relative is joined under the home path, and each call overwrites any earlier content of that
  // file.
  void write(const char* relative, const std::string& text) { std::ofstream(path_ / relative) << text; }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

TEST(CredentialsTest, EnvironmentAndStaticPairs) {
  auto from_env = EnvironmentCredentialsProvider(env_of({{"AWS_ACCESS_KEY_ID", "AKIAENV"},
                                                         {"AWS_SECRET_ACCESS_KEY", "env-secret"},
                                                         {"AWS_SESSION_TOKEN", "tok"}}))
                      .credentials();
  ASSERT_TRUE(from_env.ok());
  EXPECT_EQ(from_env.value().access_key_id, "AKIAENV");
  EXPECT_EQ(from_env.value().session_token, "tok");
  // A key id with no secret access key is not a usable pair.
  EXPECT_FALSE(EnvironmentCredentialsProvider(env_of({{"AWS_ACCESS_KEY_ID", "AKIAENV"}})).credentials().ok());
  EXPECT_TRUE(make_static_credentials("AKIA", "secret")->credentials().ok());
  // An empty secret is refused with a credentials error instead of being accepted.
  auto empty = make_static_credentials("AKIA", "")->credentials();
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind, ErrorKind::kCredentials);
}

TEST(CredentialsTest, ProfilesFromCredentialsThenConfigFile) {
  TempHome home;
  // The work section has no spaces around '=' and is preceded by a comment line, which must be
  // skipped.
  home.write(".aws/credentials",
             "[default]\naws_access_key_id = AKIADEFAULT\naws_secret_access_key = default-secret\n"
             "# comment\n[work]\naws_access_key_id=AKIAWORK\naws_secret_access_key=work-secret\n");
  // The config file names its profile "[profile cfg]", while a bare [cfg] section holds WRONG
  // keys, so resolving cfg to AKIACFG shows the prefixed section is the one used; the spaces
  // around AKIACFG must be trimmed.
  home.write(".aws/config",
             "[profile cfg]\n aws_access_key_id = AKIACFG \naws_secret_access_key = cfg-secret\n"
             "[cfg]\naws_access_key_id = WRONG\naws_secret_access_key = wrong\n");
  struct Case {
    const char* profile;
    const char* key;
  };
  // An empty profile leaves AWS_PROFILE unset, which must select [default].
  for (const Case& c : {Case{"", "AKIADEFAULT"}, Case{"work", "AKIAWORK"}, Case{"cfg", "AKIACFG"}}) {
    SCOPED_TRACE(c.profile);
    std::map<std::string, std::string> env = {{"HOME", home.path()}};
    if (*c.profile) env["AWS_PROFILE"] = c.profile;
    auto found = ProfileCredentialsProvider(env_of(env)).credentials();
    ASSERT_TRUE(found.ok()) << found.error().message;
    EXPECT_EQ(found.value().access_key_id, c.key);
  }
  auto missing =
      ProfileCredentialsProvider(env_of({{"HOME", home.path()}, {"AWS_PROFILE", "none"}})).credentials();
  ASSERT_FALSE(missing.ok());
  // The missing profile's name appears in single quotes in the message.
  EXPECT_NE(missing.error().message.find("'none'"), std::string::npos);
}

// A metadata service with one role whose credentials expire at `expiration`.
struct FakeMetadataService {
  std::string role = "kestro-node-role";
  std::string expiration = "2030-01-01T12:00:00Z";
  // Status for the token PUT; any value other than 200 refuses the token.
  int token_status = 200;
  // Counts the credential fetches and is built into the access key id, so ASIAROLE1 versus
  // ASIAROLE2 tells a cached pair from a fresh fetch.
  int credential_fetches = 0;
  bool down = false;

  // Checks run in a fixed order: down fails everything with 500; a PUT gets the token only with a
  // TTL header of 21600; every other request needs that token; then the base path lists the role
  // (404 if none), and the role path returns credentials.
  ScriptedReply answer(const aws::testing::ReceivedRequest& request) {
    if (down) return ScriptedReply::http(500, "");
    if (request.method == "PUT") {
      if (find_header(request.headers, "X-aws-ec2-metadata-token-ttl-seconds") != "21600")
        return ScriptedReply::http(400, "");
      return ScriptedReply::http(token_status, "token-abc");
    }
    if (find_header(request.headers, "X-aws-ec2-metadata-token") != "token-abc")
      return ScriptedReply::http(401, "");
    const std::string base = "/latest/meta-data/iam/security-credentials/";
    if (request.target == base)
      return role.empty() ? ScriptedReply::http(404, "") : ScriptedReply::http(200, role);
    if (request.target == base + role) {
      ++credential_fetches;
      return ScriptedReply::http(200, R"({"Code": "Success", "AccessKeyId": "ASIAROLE)" +
                                          std::to_string(credential_fetches) +
                                          R"(", "SecretAccessKey": "role-secret", "Token": "role-token",
                                          "Expiration": ")" +
                                          expiration + "\"}");
    }
    return ScriptedReply::http(404, "");
  }
};

TEST(CredentialsTest, InstanceRoleIsReadWithATokenAndRefreshedBeforeExpiry) {
  FakeMetadataService service;
  LocalHttpServer server([&](const auto& request) { return service.answer(request); });
  // The provider's clock captures now by reference, so each later assignment moves time for the
  // provider.
  SystemTime now = *parse_iso8601("2030-01-01T11:00:00Z");
  auto metadata = std::make_shared<InstanceMetadataClient>(make_curl_transport(), server.base_url());
  InstanceRoleCredentialsProvider provider(metadata, [&] { return now; });

  auto first = provider.credentials();
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(first.value().access_key_id, "ASIAROLE1");
  EXPECT_EQ(first.value().session_token, "role-token");
  EXPECT_EQ(first.value().expiration, parse_iso8601("2030-01-01T12:00:00Z"));
  EXPECT_EQ(first.value().source, "instance-role:kestro-node-role");

  now = *parse_iso8601("2030-01-01T11:50:00Z");  // ten minutes left: still cached
  EXPECT_EQ(provider.credentials().value().access_key_id, "ASIAROLE1");
  now = *parse_iso8601("2030-01-01T11:57:00Z");  // inside the refresh window
  EXPECT_EQ(provider.credentials().value().access_key_id, "ASIAROLE2");

  service.down = true;  // a failed refresh falls back on credentials that are still valid
  now = *parse_iso8601("2030-01-01T11:58:00Z");
  // The new expiration would only show through a successful fetch, which cannot happen while the
  // service is down; the cached ASIAROLE2 still expires at 12:00, so at 11:58 it is returned.
  service.expiration = "2030-01-01T11:59:00Z";
  EXPECT_EQ(provider.credentials().value().access_key_id, "ASIAROLE2");
  now = *parse_iso8601("2030-01-01T12:01:00Z");  // ... but not on expired ones
  // At 12:01 the cached pair has expired and the service is still down, so there is nothing to
  // return.
  EXPECT_FALSE(provider.credentials().ok());
}

TEST(CredentialsTest, InstanceRoleFailuresAreCredentialErrors) {
  struct Case {
    const char* name;
    std::function<void(FakeMetadataService&)> setup;
  };
  // Each case breaks a different step: the role listing, the token PUT, or every request.
  const Case cases[] = {
      {"no role attached", [](auto& s) { s.role = ""; }},
      {"token refused", [](auto& s) { s.token_status = 403; }},
      {"service failing", [](auto& s) { s.down = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMetadataService service;
    c.setup(service);
    LocalHttpServer server([&](const auto& request) { return service.answer(request); });
    auto metadata = std::make_shared<InstanceMetadataClient>(make_curl_transport(), server.base_url());
    // No clock is passed to the provider here.
    auto found = InstanceRoleCredentialsProvider(metadata).credentials();
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().kind, ErrorKind::kCredentials);
  }
}

TEST(CredentialsTest, DefaultChainTakesTheFirstSourceAndHonoursTheMetadataSettings) {
  TempHome home;
  home.write(".aws/credentials", "[default]\naws_access_key_id = AKIAPROFILE\naws_secret_access_key = s\n");
  FakeMetadataService service;
  LocalHttpServer server([&](const auto& request) { return service.answer(request); });
  auto transport = make_curl_transport();
  // HOME points at a directory that does not exist, so no profile is found unless a case overrides
  // it; the metadata endpoint ends in a slash.
  const std::map<std::string, std::string> base = {
      {"HOME", "/nonexistent"}, {"AWS_EC2_METADATA_SERVICE_ENDPOINT", server.base_url() + "/"}};
  auto with = [&](std::map<std::string, std::string> extra) {
    // insert never overwrites a key that is already present, so a case's own HOME wins over the
    // base one.
    extra.insert(base.begin(), base.end());
    return make_default_credentials_chain(transport, env_of(extra))->credentials();
  };
  // Environment keys win over the metadata role, which is reachable in every case, and the next
  // line shows a profile winning over it as well.
  EXPECT_EQ(with({{"AWS_ACCESS_KEY_ID", "AKIAENV"}, {"AWS_SECRET_ACCESS_KEY", "e"}}).value().source,
            "environment");
  EXPECT_EQ(with({{"HOME", home.path()}}).value().source, "profile:default");
  EXPECT_EQ(with({}).value().source, "instance-role:kestro-node-role");
  // The first request the metadata server ever saw was the token PUT, sent before any GET.
  EXPECT_EQ(server.requests().front().method, "PUT");

  int requests_before = static_cast<int>(server.requests().size());
  auto disabled = with({{"AWS_EC2_METADATA_DISABLED", "true"}});
  ASSERT_FALSE(disabled.ok());
  EXPECT_EQ(static_cast<int>(server.requests().size()), requests_before);  // nothing was sent
  // The disabled chain's error names the setting that turned metadata off.
  EXPECT_NE(disabled.error().message.find("AWS_EC2_METADATA_DISABLED"), std::string::npos);
  EXPECT_EQ(disabled.error().message.find("role-secret"), std::string::npos);
}

}  // namespace
}  // namespace aws
