/*
 * Tests args_prep against real files in a temporary home. It checks which handler a command line
 * goes to, and when create gains base64 options read from the key and config files. The config
 * file is written with extra whitespace and a non-ASCII name, while the expected base64 is of the
 * compact JSON, so the test checks that the config is re-serialized rather than copied byte for
 * byte.
 */
#include "kestro_cmd/args_prep.h"

#include <gtest/gtest.h>

#include "kestro_core/command/base64.h"
#include "tests/support/temp_home.h"

namespace kestro {
namespace {

class ArgsPrepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = dir_.path() + "/id.pub";
    config_ = dir_.path() + "/cluster.json";
    testing::write_file(key_, "ssh-ed25519 AAAAC3 me@host\n");
    testing::write_file(config_, "{\n \"name\":  \"Zürich\"\n}");
  }
  testing::TempHome dir_;
  std::string key_, config_;
};

TEST_F(ArgsPrepTest, SortsCommandsByWhoHandlesThem) {
  // A line with only the program name has no command and returns no argument list.
  EXPECT_EQ(args_prep({"kestro-cmd"}).first, PrepOutcome::kNoCommand);
  EXPECT_EQ(args_prep({"kestro-cmd"}).second, std::nullopt);
  for (const char* remote : {"sshell", "sbatch", "sftp"}) {
    const ArgList line = {"kestro-cmd", remote, "--pk-file", key_};
    // For each of these three commands the line comes back unchanged, so --pk-file is not turned
    // into base64.
    EXPECT_EQ(args_prep(line), std::make_pair(PrepOutcome::kRemoteAccess, std::optional<ArgList>(line)));
  }
  const ArgList other = {"./k", "launch", "--pk-file", key_};
  // Other commands go to the core path and are also unchanged when the command is not create.
  EXPECT_EQ(args_prep(other), std::make_pair(PrepOutcome::kCore, std::optional<ArgList>(other)));
}

TEST_F(ArgsPrepTest, CreateTurnsFilesIntoBase64OptionsOnlyWhenNeeded) {
  const std::string key_b64 = base64_encode("ssh-ed25519 AAAAC3 me@host\n");
  // The expected value is the config dumped compactly, with the non-ASCII text kept as it is.
  const std::string config_b64 = base64_encode(R"({"name": "Zürich"})");
  struct Case {
    const char* what;
    ArgList line;
    ArgList appended;
  };
  const Case cases[] = {
      {"both files", {"k", "create", "--config-file", config_, "--pk-file", key_},
       {"--pk-b64", key_b64, "--config-b64", config_b64}},
      {"key text wins over the key file", {"k", "create", "--pk-text", "ssh-rsa X", "--pk-file", key_}, {}},
      {"config b64 wins over the file", {"k", "create", "--config-b64", "e30=", "--config-file", config_}, {}},
      {"unreadable files add nothing", {"k", "create", "--config-file", config_ + ".none", "--pk-file", "/nonexistent"}, {}},
      {"earlier option without a value", {"k", "create", "--pk-b64", "--config-file", config_}, {"--config-b64", config_b64}},
  };
  for (const auto& c : cases) {
    ArgList expected = c.line;
    // Expected result: the original line with the listed options appended at its end, in the order
    // given.
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    const auto [outcome, args] = args_prep(c.line);
    EXPECT_EQ(outcome, PrepOutcome::kCore) << c.what;
    EXPECT_EQ(args, expected) << c.what;
  }
  testing::write_file(config_, "{broken");
  // 4 is the length of the untouched line: invalid JSON adds no --config-b64.
  EXPECT_EQ(args_prep({"k", "create", "--config-file", config_}).second->size(), 4u) << "bad JSON adds nothing";
}

}  // namespace
}  // namespace kestro
