/*
 * Tests the encrypted credential registry in .keys_registry.json, where each record keeps
 * cleartext metadata beside a base64 body made of an IV followed by AES-256-CBC ciphertext of a
 * small {"ak", "sk"} JSON object, keyed per name through get_aes_key. Tests write registries
 * directly and read them back through load_cloud_key, save_cloud_key, list_keys and delete_key.
 * They check interoperation with the openssl enc command and with a record produced elsewhere, the
 * numeric code for each load failure, and that the secret never appears in the file or in
 * messages. Each test starts from precheck_local so the state files exist before any call.
 */
#include "kestro_core/state/credentials.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "kestro_core/command/base64.h"
#include "kestro_core/state/local_state.h"
#include "tests/support/temp_home.h"

namespace kestro {
namespace {

using testing::read_file;
using testing::write_file;

// Written by an independent implementation of the stored format (AES-256-CBC, IV 00..0f,
// key = SHA-256 of the reversed name) for ak "AKIAEXAMPLE" and sk "s3cr/t+é".
constexpr const char* kForeignName = "prod.abcdefghijk";
constexpr const char* kForeignBody =
    "AAECAwQFBgcICQoLDA0ODxmg4XUGKPQGBR0+1BYVu4w182ncXZOTtqb/tmjz7G3B4jz4n4jrwmoPIV4h1OaIAg==";

class CredentialsTest : public ::testing::Test {
 protected:
  // precheck_local creates the empty state files that the registry and locker calls below read and
  // rewrite.
  void SetUp() override { ASSERT_TRUE(precheck_local().ok()); }
  // Replaces the whole registry file, so each case starts from exactly the JSON it supplies.
  void write_registry(const Json& registry) { write_file(home_.state(".keys_registry.json"), registry.dump()); }
  Json registry() { return Json::parse(read_file(home_.state(".keys_registry.json"))); }
  // Builds one stored entry with fixed timestamps around a given body; the vendor parameter lets
  // the last failure case store a vendor that is not "aws".
  static Json record(const std::string& body, const std::string& vendor = "aws") {
    return {{"metadata", {{"cloud_vendor", vendor}, {"created_at", "2026-01-01T00:00:00+00:00"},
                          {"updated_at", "2026-01-01T00:00:00+00:00"}}},
            {"body", body}};
  }
  testing::TempHome home_;
};

TEST_F(CredentialsTest, LoadsARecordWrittenByAnotherImplementation) {
  write_registry({{kForeignName, record(kForeignBody)}});
  const KeyLoad loaded = load_cloud_key(kForeignName);
  ASSERT_EQ(loaded.code, 0) << loaded.message;
  EXPECT_EQ(loaded.key.vendor, "aws");
  EXPECT_EQ(loaded.key.access_key_id, "AKIAEXAMPLE");
  EXPECT_EQ(loaded.key.secret_access_key, "s3cr/t+é");
}

// Two lowercase hex digits per byte, high nibble first (0x5a becomes "5a"), the form that openssl
// enc takes for -K and -iv.
std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {kDigits[c >> 4], kDigits[c & 15]};
  return out;
}

// Runs `command` through the shell with `input` on its standard input; returns its output.
std::string pipe_through(const std::string& command, const std::string& input, const std::string& dir) {
  // The input goes through a file rather than a pipe so arbitrary bytes, ciphertext included,
  // reach the command unchanged.
  testing::write_file(dir + "/in.bin", input);
  const std::string out_path = dir + "/out.bin";
  // A non-zero exit fails the test, but the output file is still read so the following assertions
  // report what came back.
  EXPECT_EQ(std::system((command + " < " + dir + "/in.bin > " + out_path).c_str()), 0) << command;
  return testing::read_file(out_path);
}

// Checks the format in both directions against openssl enc, whose default PKCS#7 padding must
// match what the registry expects and produces.
TEST_F(CredentialsTest, FormatInteroperatesWithOpensslEnc) {
  const std::string name = "team.qwertyuiopa";
  const std::string key_hex = hex(get_aes_key(name));
  // openssl enc encrypts, the registry loads.
  const std::string iv(16, '\x5a');
  const std::string cipher = pipe_through("openssl enc -aes-256-cbc -K " + key_hex + " -iv " + hex(iv),
                                          R"({"ak": "AKIDOPENSSL", "sk": "from/openssl+="})", home_.path());
  write_registry({{name, record(base64_encode(iv + cipher))}});
  const KeyLoad loaded = load_cloud_key(name);
  ASSERT_EQ(loaded.code, 0) << loaded.message;
  EXPECT_EQ(loaded.key.access_key_id, "AKIDOPENSSL");
  EXPECT_EQ(loaded.key.secret_access_key, "from/openssl+=");

  // The registry encrypts, openssl enc decrypts.
  ASSERT_TRUE(save_cloud_key("mine.aaaaaaaaaaa", create_aws_key_dict("AKIDMINE", "sk/é"), "create").ok());
  // The first 16 decoded bytes are the IV and the remainder is the ciphertext, which is split
  // apart again for openssl.
  const std::string body = base64_decode(registry()["mine.aaaaaaaaaaa"]["body"].get<std::string>()).value();
  const std::string plain =
      pipe_through("openssl enc -d -aes-256-cbc -K " + hex(get_aes_key("mine.aaaaaaaaaaa")) + " -iv " +
                       hex(body.substr(0, 16)),
                   body.substr(16), home_.path());
  // The exact plaintext layout is pinned, including the space after each colon and comma.
  EXPECT_EQ(plain, R"({"ak": "AKIDMINE", "sk": "sk/é"})");
}

// Saving the same credentials twice gives different bodies, so a new IV is drawn on every save; an
// update keeps created_at and only moves updated_at.
TEST_F(CredentialsTest, EverySaveUsesAFreshIvAndUpdateKeepsCreation) {
  ASSERT_TRUE(save_cloud_key("prod.aaaaaaaaaaa", create_aws_key_dict("AK1", "SK1"), "create").ok());
  const Json first = registry()["prod.aaaaaaaaaaa"];
  EXPECT_EQ(save_cloud_key("prod.aaaaaaaaaaa", create_aws_key_dict("AK1", "SK1"), "create").message(),
            "[x] Duplicate key name. Current key(s):\n['prod.aaaaaaaaaaa'].");
  ASSERT_TRUE(save_cloud_key("prod.aaaaaaaaaaa", create_aws_key_dict("AK1", "SK1"), "update").ok());
  const Json second = registry()["prod.aaaaaaaaaaa"];
  EXPECT_NE(first["body"], second["body"]);
  EXPECT_EQ(second["metadata"]["created_at"], first["metadata"]["created_at"]);
  EXPECT_NE(second["metadata"]["updated_at"], first["metadata"]["updated_at"]);
  EXPECT_EQ(load_cloud_key("prod.aaaaaaaaaaa").key.secret_access_key, "SK1");
  EXPECT_THAT(read_file(home_.state(".keys_registry.json")), ::testing::Not(::testing::HasSubstr("SK1")));
  // An update needs an existing name, and any action other than create or update is rejected
  // before anything is written.
  EXPECT_EQ(save_cloud_key("nope", create_aws_key_dict("a", "b"), "update").message(),
            "[x] Key name: nope is invalid. Current key(s):\n['prod.aaaaaaaaaaa'].");
  EXPECT_EQ(save_cloud_key("x", create_aws_key_dict("a", "b"), "upsert").message(),
            "[x] The action: upsert is invalid. Valid actions: create, update.");
}

TEST_F(CredentialsTest, LoadFailuresCarryTheirCodes) {
  ASSERT_TRUE(save_cloud_key("good.aaaaaaaaaaa", create_aws_key_dict("AK", "SK"), "create").ok());
  const std::string good = registry()["good.aaaaaaaaaaa"]["body"];
  // Decoded byte 20 is the fifth byte of the first ciphertext block, because bytes 0 to 15 hold
  // the IV.
  std::string flipped = base64_decode(good).value();
  flipped[20] ^= 0x01;  // inside the first cipher block: garbles the plaintext
  std::string truncated = base64_decode(good).value();
  // Dropping the last 16 bytes removes the final block, so the padding check runs on a block that
  // was never padded.
  truncated.resize(truncated.size() - 16);
  // Produces a validly encrypted body for any plaintext, so the JSON, UTF-8 and field checks can
  // be reached past decryption.
  const auto encrypted = [](const std::string& name, const std::string& plain) {
    return encrypt_key_body(name, plain).value();
  };
  struct Case {
    const char* what;
    Json registry;
    std::string name;
    std::vector<int> codes;  // a tampered body may fail at padding (8), UTF-8 (7) or JSON (6)
  };
  // The AES key comes from the record's name, so the body copied under "k" decrypts with the wrong
  // key and fails like a tampered body.
  const Case cases[] = {
      {"top level not an object", Json::array(), "k", {2}},
      {"empty registry", Json::object(), "k", {3}},
      {"unknown name", {{"a", record(good)}}, "k", {4}},
      {"record without body", {{"k", {{"metadata", {{"cloud_vendor", "aws"}}}}}}, "k", {5}},
      {"metadata without vendor", {{"k", {{"metadata", Json::object()}, {"body", good}}}}, "k", {5}},
      {"body not base64", {{"k", record("%%%")}}, "k", {8}},
      {"body cut short", {{"k", record(base64_encode(truncated))}}, "k", {6, 7, 8}},
      {"body tampered", {{"k", record(base64_encode(flipped))}}, "k", {6, 7, 8}},
      {"record copied to another name", {{"k", record(good)}}, "k", {6, 7, 8}},
      {"plaintext not JSON", {{"k", record(encrypted("k", "{ak"))}}, "k", {6}},
      {"plaintext not UTF-8", {{"k", record(encrypted("k", "\xff\xfe"))}}, "k", {7}},
      {"secret key missing", {{"k", record(encrypted("k", R"({"ak": "A"})"))}}, "k", {9}},
      {"other vendor", {{"k", record(encrypted("k", R"({"ak": "A", "sk": "S"})"), "gcp")}}, "k", {255}},
  };
  for (const auto& c : cases) {
    write_registry(c.registry);
    const KeyLoad loaded = load_cloud_key(c.name);
    EXPECT_THAT(c.codes, ::testing::Contains(loaded.code)) << c.what << ": " << loaded.message;
    // The saved secret was "SK", so no failure message may echo it back.
    EXPECT_THAT(loaded.message, ::testing::Not(::testing::HasSubstr("SK"))) << c.what;
  }
  // A registry that is not parseable JSON gives code 1, and a missing file gives -1 along with its
  // own message.
  write_file(home_.state(".keys_registry.json"), "{oops");
  EXPECT_EQ(load_cloud_key("k").code, 1);
  std::filesystem::remove(home_.state(".keys_registry.json"));
  EXPECT_EQ(load_cloud_key("k").code, -1);
  EXPECT_EQ(load_cloud_key("k").message, "The key registry not found.");
}

// list_keys shows metadata only: a record without metadata lists as null, and no body text appears
// anywhere in the listing.
TEST_F(CredentialsTest, ListingShowsMetadataOnlyAndDeleteDropsLocks) {
  ASSERT_TRUE(save_cloud_key("a.aaaaaaaaaaa", create_aws_key_dict("AK", "SK"), "create").ok());
  Json stored = registry();
  stored["bare"] = {{"body", "x"}};
  write_registry(stored);
  const auto [code, listing] = list_keys();
  ASSERT_EQ(code, 0);
  EXPECT_EQ(listing["a.aaaaaaaaaaa"]["cloud_vendor"], "aws");
  EXPECT_TRUE(listing["bare"].is_null());
  EXPECT_FALSE(listing.dump().find("body") != std::string::npos);

  // Deleting a key drops its own locks but keeps the lock held on "other", so one entry remains in
  // the locker.
  ASSERT_TRUE(lock_cloud_key("a.aaaaaaaaaaa", "op-old").ok());
  ASSERT_TRUE(lock_cloud_key("other", "op-keep").ok());
  EXPECT_EQ(delete_key("a.aaaaaaaaaaa").value(), "Successfully deleted key: a.aaaaaaaaaaa.");
  EXPECT_EQ(Json::parse(read_file(home_.state("keys_locker.json"))).size(), 1u);
  EXPECT_FALSE(registry().contains("a.aaaaaaaaaaa"));
  EXPECT_EQ(delete_key("a.aaaaaaaaaaa").message(), "[x] The key name: a.aaaaaaaaaaa not found in the registry.");
  std::filesystem::remove(home_.state(".keys_registry.json"));
  // With the registry file gone, listing reports code 1 rather than an empty result.
  EXPECT_EQ(list_keys().first, 1);
}

}  // namespace
}  // namespace kestro
