/*
 * Implements the default credentials chain: environment variables first, then a profile in the
 * shared credentials and config files, then the instance role read from the instance metadata
 * service. The chain asks each provider in turn and remembers the first one that succeeds. From
 * then on it asks only that provider, so later failures never fall back to another source. The
 * instance-role provider caches its temporary pair and fetches a new one once it is within
 * refresh_before of expiry. Every failure is a kCredentials error whose message tells where the
 * lookup went.
 */
#include "kestro_core/cloud/aws/default_credentials.h"

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "kestro_core/cloud/aws/iso8601.h"

namespace aws {
namespace {

AwsError no_credentials(std::string message) {
  AwsError error;
  error.kind = ErrorKind::kCredentials;
  error.code = "NoCredentials";
  error.message = std::move(message);
  return error;
}

// A trailing carriage return is removed too, so files with CRLF line endings parse the same way.
std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return std::string(text);
}

using IniSection = std::map<std::string, std::string>;

// The keys of section `wanted` of an INI file; absent when the file or the section is missing.
std::optional<IniSection> read_ini_section(const std::string& path, const std::string& wanted) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::optional<IniSection> found;
  bool inside = false;
  std::string line;
  while (std::getline(in, line)) {
    std::string text = trim(line);
    // Only whole-line comments starting with '#' or ';' are skipped.
    if (text.empty() || text[0] == '#' || text[0] == ';') continue;
    if (text.front() == '[' && text.back() == ']') {
      // Each header line resets inside, so only lines under a matching header are taken. Repeated
      // headers with the same name merge into one map, and "[ prod ]" matches "prod".
      inside = trim(std::string_view(text).substr(1, text.size() - 2)) == wanted;
      if (inside && !found) found.emplace();
      continue;
    }
    std::size_t equals = text.find('=');
    // found already holds a map whenever inside is true, because the matching header emplaced it.
    if (!inside || equals == std::string::npos) continue;
    (*found)[trim(std::string_view(text).substr(0, equals))] =
        trim(std::string_view(text).substr(equals + 1));
  }
  // A section that exists but has no keys returns an empty map, which is different from nullopt.
  return found;
}

std::string home_path(const EnvLookup& env, const char* relative) {
  auto home = env("HOME");
  // With HOME unset the path becomes "/.aws/credentials".
  return (home ? *home : std::string()) + "/" + relative;
}

std::optional<Credentials> credentials_in(const IniSection& section, const std::string& source) {
  auto key = section.find("aws_access_key_id");
  auto secret = section.find("aws_secret_access_key");
  // Both halves must be present and non-empty. The session token is optional and is taken even
  // when empty.
  if (key == section.end() || secret == section.end() || key->second.empty() || secret->second.empty()) {
    return std::nullopt;
  }
  Credentials credentials;
  credentials.access_key_id = key->second;
  credentials.secret_access_key = secret->second;
  if (auto token = section.find("aws_session_token"); token != section.end())
    credentials.session_token = token->second;
  credentials.source = source;
  return credentials;
}

}  // namespace

EnvironmentCredentialsProvider::EnvironmentCredentialsProvider(EnvLookup env) : env_(std::move(env)) {}

Outcome<Credentials> EnvironmentCredentialsProvider::credentials() {
  auto key = env_("AWS_ACCESS_KEY_ID");
  auto secret = env_("AWS_SECRET_ACCESS_KEY");
  // Variables that are set but empty count as unset.
  if (!key || !secret || key->empty() || secret->empty()) {
    return no_credentials("AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are not both set");
  }
  Credentials credentials;
  credentials.access_key_id = *key;
  credentials.secret_access_key = *secret;
  if (auto token = env_("AWS_SESSION_TOKEN")) credentials.session_token = *token;
  credentials.source = "environment";
  return credentials;
}

ProfileCredentialsProvider::ProfileCredentialsProvider(EnvLookup env) : env_(std::move(env)) {}

Outcome<Credentials> ProfileCredentialsProvider::credentials() {
  std::string profile = "default";
  // An empty AWS_PROFILE falls back to "default".
  if (auto named = env_("AWS_PROFILE"); named && !named->empty()) profile = *named;
  auto credentials_file = env_("AWS_SHARED_CREDENTIALS_FILE");
  // An override variable that is set at all, even to an empty string, replaces the home-directory
  // path.
  std::string credentials_path = credentials_file ? *credentials_file : home_path(env_, ".aws/credentials");
  auto config_file = env_("AWS_CONFIG_FILE");
  std::string config_path = config_file ? *config_file : home_path(env_, ".aws/config");
  const std::string source = "profile:" + profile;
  if (auto section = read_ini_section(credentials_path, profile)) {
    if (auto found = credentials_in(*section, source)) return *found;
  }
  // The config file names sections "profile NAME" except for the default one, so profile "dev" is
  // looked up as "[profile dev]".
  std::string config_section = profile == "default" ? "default" : "profile " + profile;
  if (auto section = read_ini_section(config_path, config_section)) {
    if (auto found = credentials_in(*section, source)) return *found;
  }
  return no_credentials("profile '" + profile + "' has no key pair in " + credentials_path + " or " +
                        config_path);
}

InstanceRoleCredentialsProvider::InstanceRoleCredentialsProvider(
    std::shared_ptr<InstanceMetadataClient> metadata, Clock clock, std::chrono::seconds refresh_before)
    : metadata_(std::move(metadata)), clock_(std::move(clock)), refresh_before_(refresh_before) {}

Outcome<Credentials> InstanceRoleCredentialsProvider::fetch() {
  const std::string base = "meta-data/iam/security-credentials/";
  // The first request lists the role names, and only the first line, the first role, is used.
  auto roles = metadata_->get(base);
  if (!roles.ok()) return no_credentials("no instance role: " + roles.error().message);
  std::string role = trim(roles.value().substr(0, roles.value().find('\n')));
  if (role.empty()) return no_credentials("no instance role is attached to this instance");
  auto document = metadata_->get(base + role);
  if (!document.ok()) return no_credentials("instance role " + role + ": " + document.error().message);
  // Parsing never throws. Malformed JSON gives a non-object, so text() returns fallbacks and the
  // check below fails.
  auto parsed = nlohmann::json::parse(document.value(), nullptr, /*allow_exceptions=*/false);
  auto text = [&](const char* key, const char* fallback = "") {
    auto it = parsed.is_object() ? parsed.find(key) : parsed.end();
    return (it != parsed.end() && it->is_string()) ? it->get<std::string>() : std::string(fallback);
  };
  // A document without a Code field counts as "Success".
  if (text("Code", "Success") != "Success" || text("AccessKeyId").empty() ||
      text("SecretAccessKey").empty()) {
    return no_credentials("instance role " + role + ": unreadable credential document");
  }
  Credentials credentials;
  credentials.access_key_id = text("AccessKeyId");
  credentials.secret_access_key = text("SecretAccessKey");
  credentials.session_token = text("Token");
  credentials.expiration = parse_iso8601(text("Expiration"));
  credentials.source = "instance-role:" + role;
  return credentials;
}

Outcome<Credentials> InstanceRoleCredentialsProvider::credentials() {
  std::lock_guard<std::mutex> lock(mutex_);
  const SystemTime now = clock_();
  auto fresh_enough = [&](const Credentials& c) {
    // With an expiration of 12:00 and refresh_before of 5 minutes, the cached pair is served until
    // just before 11:55. A pair without an expiration is never fetched again.
    return !c.expiration || *c.expiration - refresh_before_ > now;
  };
  if (cached_ && fresh_enough(*cached_)) return *cached_;
  auto fetched = fetch();
  if (fetched.ok()) {
    cached_ = fetched.value();
    return fetched;
  }
  // A refresh that fails inside the refresh window is not yet a reason to stop working.
  if (cached_ && cached_->expiration && *cached_->expiration > now) return *cached_;
  return fetched;
}

CredentialsChain::CredentialsChain(std::vector<std::shared_ptr<CredentialsProvider>> providers)
    : providers_(std::move(providers)) {}

Outcome<Credentials> CredentialsChain::credentials() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Once a provider is chosen, its errors are returned directly and the others are not tried
  // again.
  if (chosen_) return chosen_->credentials();
  std::string reasons;
  for (const auto& provider : providers_) {
    auto found = provider->credentials();
    if (found.ok()) {
      chosen_ = provider;
      return found;
    }
    // The reasons are joined with "; " so the final message lists each source that was tried, in
    // order.
    reasons += (reasons.empty() ? "" : "; ") + found.error().message;
  }
  return no_credentials("no AWS credentials found (" + reasons + ")");
}

std::shared_ptr<CredentialsProvider> make_default_credentials_chain(std::shared_ptr<HttpTransport> transport,
                                                                    EnvLookup env, Clock clock) {
  auto metadata = std::make_shared<InstanceMetadataClient>(std::move(transport), metadata_endpoint(env));
  // The order here is the lookup order: environment, then profile, then instance role.
  return std::make_shared<CredentialsChain>(std::vector<std::shared_ptr<CredentialsProvider>>{
      std::make_shared<EnvironmentCredentialsProvider>(env),
      std::make_shared<ProfileCredentialsProvider>(env),
      std::make_shared<InstanceRoleCredentialsProvider>(std::move(metadata), std::move(clock))});
}

}  // namespace aws
