// The credential registry (~/.kestro/.keys_registry.json): cloud credentials stored under key names,
// the secret part encrypted.
//
// Record: {"metadata": {"cloud_vendor", "created_at", "updated_at"}, "body": base64(IV || AES-256-CBC(
// PKCS#7(UTF-8 of {"ak": ..., "sk": ...})))}, key = SHA-256 of the key name's characters reversed.
// The format is fixed: registries written elsewhere in this format load here and the other way round.
// Writes go through the state-file lock and atomic replace (state_file.h).
#pragma once

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kestro_core/command/json_text.h"
#include "kestro_core/command/result.h"

namespace kestro {

inline constexpr std::size_t KEY_NAME_SUFFIX_LENGTH = 11;

// The only vendor `--cloud` accepts.
const std::vector<std::string>& SUPPORTED_CLOUD_VENDORS();

// 32-byte AES key derived from the key name alone.
std::string get_aes_key(const std::string& key_name);

// A new record in memory: metadata (vendor "aws", both times now) and the plain {"ak", "sk"} body.
Json create_aws_key_dict(const std::string& ak, const std::string& sk);

// Encrypts the body and stores the record under `key_name`. `action` is "create" (the name must be
// new) or "update" (the name must exist; the stored created_at is kept).
Status save_cloud_key(const std::string& key_name, const Json& key_dict, const std::string& action);

struct LoadedKey {
  std::string vendor;
  std::string access_key_id;
  std::string secret_access_key;
};

// Code 0 with the key; otherwise the code (-1, 1..9, 255) and its message.
struct KeyLoad {
  int code = 0;
  LoadedKey key;
  std::string message;
};
KeyLoad load_cloud_key(const std::string& key_name);

// (0, {key name: metadata or null}) or (1 | 2, message). Never decrypts anything.
std::pair<int, Json> list_keys();

// Removes the key's lock entries and its record: (true, "Successfully deleted key: ...") or a failure.
Result<std::string> delete_key(const std::string& key_name);

// Lower-level pieces, shared with tests of the stored format.
Result<std::string> encrypt_key_body(const std::string& key_name, const std::string& plaintext);

}  // namespace kestro
