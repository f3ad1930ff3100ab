/*
 * Keeps cloud credentials in a JSON registry file whose entries hold plain metadata and an
 * encrypted body. The body is the compact JSON of ak and sk, encrypted with AES-256-CBC under a
 * key derived from the key name, prefixed with a random IV and base64-encoded. Writes
 * (save_cloud_key, delete_key) go through update_state_file callbacks. Reads (load_cloud_key,
 * list_keys) parse the file directly. delete_key clears the name from the keys locker before
 * removing it from the registry.
 */
#include "kestro_core/state/credentials.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

#include "kestro_core/command/base64.h"
#include "kestro_core/command/datetime.h"
#include "kestro_core/state/state_file.h"
#include "kestro_core/state/state_paths.h"

namespace kestro {
namespace {

// The IV is one AES block long.
constexpr std::size_t kIvLength = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::vector<std::string> key_names_of(const Json& registry) {
  std::vector<std::string> names;
  for (const auto& [name, record] : registry.items()) names.push_back(name);
  return names;
}

// Decrypts IV || ciphertext. Failure: why (bad length, bad padding).
Result<std::string> decrypt_body(const std::string& key_name, const std::string& data) {
  // At least the IV and one block are needed. Example: 40 bytes is refused, because the 24 bytes
  // after the IV are not whole blocks; 48 bytes passes.
  if (data.size() < kIvLength + 16 || (data.size() - kIvLength) % 16 != 0) {
    return Result<std::string>::failure("Data must be an IV followed by whole 16-byte blocks (got " +
                                        std::to_string(data.size()) + " bytes)");
  }
  const std::string key = get_aes_key(key_name);
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // The output buffer is 16 bytes longer than the ciphertext, which leaves room for any block the
  // decrypt step writes.
  std::string plain(data.size(), '\0');
  int written = 0, tail = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  // The IV is read from the first 16 bytes; decryption starts right after them.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.data()), bytes) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &written, bytes + kIvLength, static_cast<int>(data.size() - kIvLength)) != 1) {
    return Result<std::string>::failure("AES decryption failed");
  }
  // The final step checks the PKCS#7 padding, so a wrong key or damaged data usually shows up here
  // rather than in the update step.
  if (EVP_DecryptFinal_ex(ctx.get(), out + written, &tail) != 1) {
    return Result<std::string>::failure("Padding is incorrect.");
  }
  // Only the bytes actually written are kept, which drops the padding.
  plain.resize(static_cast<std::size_t>(written + tail));
  return Result<std::string>::success(std::move(plain));
}

// A failed load carries a code and a message, with empty credentials.
KeyLoad load_failure(int code, std::string message) { return KeyLoad{code, {}, std::move(message)}; }

}  // namespace

// "aws" is the only vendor in the list.
const std::vector<std::string>& SUPPORTED_CLOUD_VENDORS() {
  static const std::vector<std::string> kVendors = {"aws"};
  return kVendors;
}

// The AES key is the 32-byte SHA-256 of the name reversed by UTF-8 characters. Example: "ab"
// hashes "ba". A lead byte of 0xf0 or more takes 4 bytes, 0xe0 or more takes 3, 0xc0 or more takes
// 2, and any other byte takes 1. A truncated sequence at the end is clipped by substr.
std::string get_aes_key(const std::string& key_name) {
  const std::string reversed = [&] {
    // Reverse by characters (code points), not bytes, so multi-byte names derive the same key everywhere.
    std::vector<std::string> chars;
    for (std::size_t i = 0; i < key_name.size();) {
      std::size_t len = 1;
      const unsigned char c = static_cast<unsigned char>(key_name[i]);
      if (c >= 0xf0) len = 4;
      else if (c >= 0xe0) len = 3;
      else if (c >= 0xc0) len = 2;
      chars.push_back(key_name.substr(i, len));
      i += len;
    }
    std::string out;
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) out += *it;
    return out;
  }();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(reversed.data()), reversed.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

Json create_aws_key_dict(const std::string& ak, const std::string& sk) {
  const std::string now = datetime_converter(now_utc());
  Json record = Json::object();
  // Both timestamps start equal; on update save_cloud_key brings back the stored created_at.
  record["metadata"] = {{"cloud_vendor", "aws"}, {"created_at", now}, {"updated_at", now}};
  record["body"] = {{"ak", ak}, {"sk", sk}};
  return record;
}

// Each call draws a fresh IV, so the same plaintext gives different output each time.
Result<std::string> encrypt_key_body(const std::string& key_name, const std::string& plaintext) {
  unsigned char iv[kIvLength];
  if (RAND_bytes(iv, sizeof iv) != 1) return Result<std::string>::failure("no cryptographic random source");
  const std::string key = get_aes_key(key_name);
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(reinterpret_cast<const char*>(iv), kIvLength);
  // The buffer leaves room for up to one block of padding. Example: 20 plaintext bytes become 32
  // cipher bytes, and 16 bytes also become 32 because a full pad block is added; the IV makes the
  // total 48 before base64.
  out.resize(kIvLength + plaintext.size() + 16);
  auto* cipher = reinterpret_cast<unsigned char*>(out.data()) + kIvLength;
  int written = 0, tail = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         iv) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipher, &written, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher + written, &tail) != 1) {
    return Result<std::string>::failure("AES encryption failed");
  }
  out.resize(kIvLength + static_cast<std::size_t>(written + tail));
  return Result<std::string>::success(base64_encode(out));
}

// The action is checked before the file is touched. The two flags sort failures: a callback that
// never ran means the registry could not be loaded, an edit that was made means the write failed,
// and otherwise the callback's own refusal is returned as it is.
Status save_cloud_key(const std::string& key_name, const Json& key_dict, const std::string& action) {
  if (action != "create" && action != "update") {
    return Status::failure("[x] The action: " + action + " is invalid. Valid actions: create, update.");
  }
  bool edit_ran = false, edited = false;
  Status saved = update_state_file(get_keys_registry_path(), [&](const StateRead& read, Json& registry) {
    edit_ran = true;
    if (read.status == ReadStatus::kError) {
      return Status::failure("[x] Failed to load the key registry. Error: " + read.error);
    }
    if (!registry.is_object()) {
      return Status::failure("[x] Failed to load the key registry. Error: the registry is not a JSON object");
    }
    const bool exists = registry.contains(key_name);
    if (action == "create" && exists) {
      return Status::failure("[x] Duplicate key name. Current key(s):\n" + message_list(key_names_of(registry)) + ".");
    }
    if (action == "update" && !exists) {
      return Status::failure("[x] Key name: " + key_name + " is invalid. Current key(s):\n" +
                             message_list(key_names_of(registry)) + ".");
    }
    Json metadata = key_dict.at("metadata");
    const Json& stored = exists ? registry[key_name] : Json();
    // An update keeps the original created_at when the stored entry has one; updated_at always
    // takes the new time.
    if (action == "update" && stored.is_object() && stored.contains("metadata") && stored["metadata"].is_object() &&
        stored["metadata"].contains("created_at")) {
      metadata["created_at"] = stored["metadata"]["created_at"];
    }
    auto body = encrypt_key_body(key_name, to_compact_text(key_dict.at("body")));
    if (!body.ok()) return Status::failure("[x] Failed to encrypt or encode key. Error: " + body.message());
    // The entry is replaced as a whole, holding the new metadata and the freshly encrypted body.
    registry[key_name] = {{"metadata", metadata}, {"body", body.value()}};
    edited = true;
    return ok_status();
  });
  if (saved.ok()) return saved;
  if (!edit_ran) return Status::failure("[x] Failed to load the key registry. Error: " + saved.message());
  if (edited) return Status::failure("[x] Failed to save key to registry. Error: " + saved.message());
  return saved;
}

// Codes: -1 no registry, 1 read error, 2 not an object, 3 empty, 4 unknown name, 5 malformed
// entry, 8 base64 or decryption failure, 7 not UTF-8, 6 bad JSON, 255 vendor other than aws, 9
// missing ak or sk, 0 success.
KeyLoad load_cloud_key(const std::string& key_name) {
  const StateRead read = read_state_file(get_keys_registry_path());
  if (read.status == ReadStatus::kMissing) return load_failure(-1, "The key registry not found.");
  if (read.status == ReadStatus::kError) return load_failure(1, "[x] Failed to load key registry. Error: " + read.error);
  const Json& registry = read.content;
  if (!registry.is_object()) return load_failure(2, "[x] The key registry contents corrupted. Expected: dict.");
  if (registry.empty()) {
    return load_failure(3,
                        "[x] The key registry is empty. E.g. (for AWS):\n[i] kestro-cmd config --action create "
                        "--cloud aws --ak ACCESS_KEY --sk SECRET_KEY --key-name NAME.");
  }
  if (!registry.contains(key_name)) {
    return load_failure(4, "[x] The key name: " + key_name + " is invalid. Current key(s):\n" +
                               message_list(key_names_of(registry)) + ".");
  }
  const Json& record = registry[key_name];
  if (!record.is_object() || !record.contains("body") || !record.contains("metadata") ||
      !record["metadata"].is_object() || !record["metadata"].contains("cloud_vendor") || !record["body"].is_string()) {
    return load_failure(5, "[x] The saved key data is corrupted to parse.");
  }
  // The stored body is decoded and decrypted before the vendor is examined.
  auto decoded = base64_decode(record["body"].get<std::string>());
  if (!decoded.ok()) return load_failure(8, "[x] Unexpected/Unhandled Error: " + decoded.message());
  auto plain = decrypt_body(key_name, decoded.value());
  if (!plain.ok()) return load_failure(8, "[x] Unexpected/Unhandled Error: " + plain.message());
  if (!is_valid_utf8(plain.value())) {
    return load_failure(7, "[x] Failed to decode the encoded key. Error: the decrypted bytes are not valid UTF-8");
  }
  auto parsed = parse_json(plain.value());
  if (!parsed.ok()) return load_failure(6, "[x] Failed to parse the decoded key. Error: " + parsed.message());
  const Json& vendor = record["metadata"]["cloud_vendor"];
  // The vendor is checked only after the body decrypts and parses.
  if (vendor != "aws") return load_failure(255, "[x] Bug found in loading cloud key. Please report.");
  const Json& body = parsed.value();
  if (!body.is_object() || !body.contains("ak") || !body.contains("sk") || !body["ak"].is_string() ||
      !body["sk"].is_string()) {
    return load_failure(9, "[x] Incompelete stored AWS key. Expected: 'ak' and 'sk'.");
  }
  return KeyLoad{0, {"aws", body["ak"].get<std::string>(), body["sk"].get<std::string>()}, ""};
}

// On failure `second` holds the message string (code 1 missing, 2 unreadable or not an object). On
// success it maps each name to its metadata, or null when an entry has none.
std::pair<int, Json> list_keys() {
  const StateRead read = read_state_file(get_keys_registry_path());
  if (read.status == ReadStatus::kMissing) return {1, "[x] The key registry doesn't exist."};
  if (read.status == ReadStatus::kError) return {2, "[x] Failed to load the cloud keys. Error: " + read.error};
  if (!read.content.is_object()) {
    return {2, "[x] Failed to load the cloud keys. Error: the registry is not a JSON object"};
  }
  Json listing = Json::object();
  for (const auto& [name, record] : read.content.items()) {
    listing[name] = record.is_object() && record.contains("metadata") ? record["metadata"] : Json(nullptr);
  }
  return {0, listing};
}

Result<std::string> delete_key(const std::string& key_name) {
  // Erasing a name that the locker does not hold leaves it unchanged. If this edit fails, the
  // registry is not touched.
  Status unlocked = update_state_file(get_keys_locker_path(), [&](const StateRead& read, Json& locker) {
    if (read.status == ReadStatus::kError) return Status::failure(read.error);
    if (!locker.is_object()) return Status::failure("the keys locker is not a JSON object");
    locker.erase(key_name);
    return ok_status();
  });
  if (!unlocked.ok()) return Result<std::string>::failure("[x] Failed to check keys locker. Error: " + unlocked.message());

  bool edit_ran = false, edited = false;
  Status removed = update_state_file(get_keys_registry_path(), [&](const StateRead& read, Json& registry) {
    edit_ran = true;
    // A missing registry is refused here as well, since only kOk lets the edit go on.
    if (read.status != ReadStatus::kOk) return Status::failure("[x] Failed to load keys from registry. Error: " + read.error);
    if (!registry.is_object()) {
      return Status::failure("[x] Failed to load keys from registry. Error: the registry is not a JSON object");
    }
    if (!registry.contains(key_name)) {
      return Status::failure("[x] The key name: " + key_name + " not found in the registry.");
    }
    registry.erase(key_name);
    edited = true;
    return ok_status();
  });
  // The failure messages follow the same mapping as save_cloud_key: callback never ran, edit made
  // but not saved, or the callback's own refusal.
  if (removed.ok()) return Result<std::string>::success("Successfully deleted key: " + key_name + ".");
  if (!edit_ran) return Result<std::string>::failure("[x] Failed to load keys from registry. Error: " + removed.message());
  if (edited) return Result<std::string>::failure("[x] Failed to update key registry. Error: " + removed.message());
  return Result<std::string>::failure(removed.message());
}

}  // namespace kestro
