/*
 * Signs a request with SigV4. It builds the canonical request from the method, path, query, signed
 * headers and payload hash, then hashes it into the string to sign together with the credential
 * scope. That string is HMAC'd with a key derived from the secret, and the resulting Authorization
 * header is appended. Each helper builds one piece of the canonical request. The only state is the
 * per-thread cache of the derived key.
 */
#include "kestro_core/cloud/aws/sigv4_signer.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <string_view>
#include <vector>

#include "kestro_core/cloud/aws/hashing.h"
#include "kestro_core/cloud/aws/uri_encoding.h"

namespace aws {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

// Headers that hops between us and the service may add, drop or rewrite.
bool is_unsigned_header(std::string_view lower_name) {
  static constexpr std::string_view kSkipped[] = {"authorization",  "user-agent",        "expect",
                                                  "content-length", "transfer-encoding", "x-amzn-trace-id"};
  return std::find(std::begin(kSkipped), std::end(kSkipped), lower_name) != std::end(kSkipped);
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // ASCII-only lowering: adding 32 maps 'A'..'Z' onto 'a'..'z', and all other bytes are left as
    // they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Trims the value and folds each run of white space (line breaks of folded headers included) to one
// blank.
std::string canonical_header_value(std::string_view value) {
  std::string out;
  bool pending_space = false;
  for (char c : value) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // The flag is set only after some text has been kept, so leading white space is dropped.
      // Trailing white space sets the flag but no character follows to emit it. For example, "  a
      // \t b  " becomes "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

// Dot segments and empty segments removed; a trailing slash kept when the path had one.
std::string normalize_path(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  // The <= lets the loop visit the last segment after the final slash. When no slash remains, end
  // equals the size and start moves past it, which ends the loop. A ".." at the root pops nothing.
  // For example, "/a/./b/../c/" keeps a and c and gives "/a/c/".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out = "/";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out.push_back('/');
    out += segments[i];
  }
  // The trailing slash comes back only when a segment survived, so "/" and "/./" both give "/".
  if (!segments.empty() && path.size() > 1 && path.back() == '/') out.push_back('/');
  return out;
}

std::string canonical_uri(std::string_view path, bool s3) {
  if (path.empty()) return "/";
  // S3 keys are signed as sent: "a//b" and "a/../b" are distinct objects.
  if (s3) return std::string(path);
  // Other services sign the path encoded once more than it travels, as every SDK does.
  return uri_encode(normalize_path(path), /*keep_slash=*/true);
}

std::string canonical_query(const std::vector<std::pair<std::string, std::string>>& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) encoded.emplace_back(uri_encode(name), uri_encode(value));
  // Sorting happens after encoding and compares pairs, so entries with the same name are ordered
  // by their encoded value. For example, b=2, a=1, a=0 becomes "a=0&a=1&b=2".
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out.push_back('&');
    out += name + "=" + value;
  }
  return out;
}

struct CanonicalHeaders {
  std::string text;          // "name:value\n" lines
  std::string signed_names;  // "host;x-amz-date"
};

CanonicalHeaders canonical_headers(const HeaderList& headers) {
  // Values of a repeated header join with commas in the order they were given.
  std::map<std::string, std::string> merged;
  for (const auto& [name, value] : headers) {
    std::string lower = to_lower(name);
    if (is_unsigned_header(lower)) continue;
    // try_emplace stores the first value and later ones are appended. Because std::map keeps names
    // in byte order, the header lines and the signed names come out sorted.
    auto [it, inserted] = merged.try_emplace(lower, canonical_header_value(value));
    if (!inserted) it->second += "," + canonical_header_value(value);
  }
  CanonicalHeaders out;
  for (const auto& [name, value] : merged) {
    out.text += name + ":" + value + "\n";
    if (!out.signed_names.empty()) out.signed_names.push_back(';');
    out.signed_names += name;
  }
  return out;
}

std::string signing_key(const std::string& secret, const std::string& date, const SigningOptions& options) {
  // The derived key changes only with the day, region, service and secret: a command signing many
  // requests derives it once instead of four HMACs per request.
  struct Derived {
    std::string secret, date, region, service, key;
  };
  // The cache is thread_local, so each thread keeps its own entry without locking. An empty key
  // means nothing has been derived yet on this thread.
  thread_local Derived last;
  if (!last.key.empty() && last.date == date && last.region == options.region &&
      last.service == options.service && last.secret == secret) {
    return last.key;
  }
  std::string key = hmac_sha256("AWS4" + secret, date);
  key = hmac_sha256(key, options.region);
  key = hmac_sha256(key, options.service);
  key = hmac_sha256(key, "aws4_request");
  last = Derived{secret, date, options.region, options.service, key};
  return key;
}

}  // namespace

std::string amz_date(SystemTime time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof(text), "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

SigningDetails sign_request(HttpRequest& request, const Credentials& credentials,
                            const SigningOptions& options, SystemTime now) {
  const std::string timestamp = amz_date(now);
  // The first 8 characters of the timestamp are the YYYYMMDD date, which is used in both the scope
  // and the key derivation.
  const std::string date = timestamp.substr(0, 8);
  // Authorization is appended again at the end, so removing it first stops a request that is
  // signed twice from carrying two of them.
  remove_header(request.headers, "Authorization");
  set_header(request.headers, "X-Amz-Date", timestamp);
  if (!credentials.session_token.empty()) {
    set_header(request.headers, "X-Amz-Security-Token", credentials.session_token);
  }
  // The literal applies only when both s3 and unsigned_payload are set. Any other request signs
  // the SHA-256 of its body.
  std::string payload_hash =
      (options.s3 && options.unsigned_payload) ? std::string(kUnsignedPayload) : to_hex(sha256(request.body));
  // The header is set before canonicalization, so it is among the signed headers.
  if (options.s3) set_header(request.headers, "x-amz-content-sha256", payload_hash);

  CanonicalHeaders headers = canonical_headers(request.headers);
  SigningDetails details;
  // headers.text ends with "\n" and one more "\n" follows it, which leaves the blank line between
  // the header block and the signed names.
  details.canonical_request = request.method + "\n" + canonical_uri(request.path, options.s3) + "\n" +
                              canonical_query(request.query) + "\n" + headers.text + "\n" +
                              headers.signed_names + "\n" + payload_hash;
  const std::string scope = date + "/" + options.region + "/" + options.service + "/aws4_request";
  details.string_to_sign = std::string(kAlgorithm) + "\n" + timestamp + "\n" + scope + "\n" +
                           to_hex(sha256(details.canonical_request));
  details.signature =
      to_hex(hmac_sha256(signing_key(credentials.secret_access_key, date, options), details.string_to_sign));
  details.authorization = std::string(kAlgorithm) + " Credential=" + credentials.access_key_id + "/" + scope +
                          ", SignedHeaders=" + headers.signed_names + ", Signature=" + details.signature;
  // The header is appended after the canonical request was built, so the signature never covers
  // itself.
  request.headers.emplace_back("Authorization", details.authorization);
  return details;
}

}  // namespace aws
