// The config command through the dispatcher, as both programs run it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "kestro_core/command/kestro_core_api.h"
#include "kestro_core/state/credentials.h"
#include "kestro_core/state/local_state.h"
#include "tests/support/temp_home.h"

namespace kestro {
namespace {

using namespace std::chrono;

// One command run: the returned record together with everything the command printed.
struct ConfigRun {
  ResultRecord record;
  std::string printed;
};

// Prepends the program and subcommand names so args read like a command line; stdout capture has
// to start before the call and is collected after it.
ConfigRun run(ArgList args) {
  args.insert(args.begin(), {"kestro-cmd", "config"});
  ::testing::internal::CaptureStdout();
  ResultRecord record = kestro_core_api(args);
  return {record, ::testing::internal::GetCapturedStdout()};
}

class ConfigCommandTest : public ::testing::Test {
 protected:
  // Creates a credential and returns its full stored name.
  std::string create(const std::string& name) {
    const ConfigRun created = run({"--action", "create", "--cloud", "aws", "--ak", "AK", "--sk", "SECRET-1", "--key-name", name});
    EXPECT_EQ(created.record.status_code, 0) << created.printed;
    // output_msg holds a JSON string, and its key_name is the randomized name the credential is
    // actually stored under.
    return Json::parse(created.record.output_msg.get<std::string>())["key_name"];
  }
  testing::TempHome home_;
};

// With no action, or an unknown one, the command warns and falls back to list; an empty registry
// lists as the string "{}".
TEST_F(ConfigCommandTest, ListOnAFreshMachineIsEmpty) {
  const ConfigRun listed = run({});
  EXPECT_EQ(listed.record.status_code, 0);
  EXPECT_EQ(listed.record.output_msg, "{}");
  EXPECT_THAT(listed.printed, ::testing::HasSubstr("[!] No action specified. Using the default: list.\nConfig action: list.\n{}\n"));
  EXPECT_THAT(run({"--action", "purge"}).printed, ::testing::HasSubstr("[!] Invalid action: purge. Using the default: list."));
}

TEST_F(ConfigCommandTest, CreateRandomizesTheNameAndNeverShowsTheSecret) {
  const ConfigRun created = run({"--action", "create", "--cloud", "aws", "--ak", "AK", "--sk", "SECRET-1", "--key-name", "prod"});
  ASSERT_EQ(created.record.status_code, 0);
  const Json output = Json::parse(created.record.output_msg.get<std::string>());
  // The stored name is the given name, a dot, and 11 lowercase letters or digits.
  EXPECT_TRUE(std::regex_match(output["key_name"].get<std::string>(), std::regex("prod\\.[a-z0-9]{11}")));
  EXPECT_EQ(output["cloud_vendor"], "aws");
  EXPECT_THAT(created.printed, ::testing::HasSubstr("[*] Key name randomized to: " + output["key_name"].get<std::string>()));
  // Printed text and the serialized record are searched together, so the secret may leak through
  // neither channel.
  EXPECT_THAT(created.printed + to_json(created.record).dump(), ::testing::Not(::testing::HasSubstr("SECRET-1")));
  const ConfigRun listed = run({"--action", "list"});
  EXPECT_THAT(listed.printed + to_json(listed.record).dump(), ::testing::Not(::testing::HasSubstr("SECRET-1")));
}

TEST_F(ConfigCommandTest, MissingInputsEndWithTheirAliases) {
  const std::string name = create("prod");
  struct Case {
    ArgList args;
    const char* alias;
  };
  // The update uses the bare prefix "prod" rather than the randomized name, so it is invalid; in
  // the delete, --key-name is followed by another flag and counts as giving no name.
  const Case cases[] = {
      {{"--action", "create"}, "config.actions.no_key_name"},
      {{"--action", "create", "--key-name", "x"}, "config.create_update.no_cloud_vendor"},
      {{"--action", "create", "--key-name", "x", "--cloud", "gcp"}, "config.create_update.vendor_not_supported"},
      {{"--action", "create", "--key-name", "x", "--cloud", "aws", "--sk", "s"}, "config.create_update.no_access_key"},
      {{"--action", "create", "--key-name", "x", "--cloud", "aws", "--ak", "a"}, "config.create_update.no_secret_key"},
      {{"--action", "update", "--key-name", "prod"}, "config.actions.invalid_key_name"},
      {{"--action", "delete", "--key-name", "--cloud"}, "config.actions.no_key_name"},
  };
  for (const auto& c : cases) {
    const ConfigRun result = run(c.args);
    EXPECT_EQ(result.record.status_alias, c.alias) << ::testing::PrintToString(c.args);
    // Every input error, whatever its alias, returns status code 3 and prints its error message.
    EXPECT_EQ(result.record.status_code, 3);
    EXPECT_THAT(result.printed, ::testing::HasSubstr(result.record.error_msg));
  }
  EXPECT_EQ(run({"--action", "create", "--key-name", "x", "--cloud", "gcp"}).record.error_msg,
            "[x] Cloud vendor: gcp is not supported. Currently supported: ['aws']");
}

TEST_F(ConfigCommandTest, StacksAndLiveLocksProtectACredential) {
  const std::string name = create("prod");
  // A stack registered under the credential blocks its deletion until the stack is removed from
  // the registry.
  ASSERT_TRUE(save_stack_to_registry(name, {"k8s-abc", "us-east-1", now_utc(), "1.2.3.4", std::nullopt, false}).ok());
  const ConfigRun with_stack = run({"--action", "delete", "--key-name", name});
  EXPECT_EQ(with_stack.record.status_alias, "config.actions.key_stacks_not_empty");
  EXPECT_EQ(with_stack.record.error_msg, "The key: " + name + " has stack(s): ['k8s-abc'].");
  ASSERT_TRUE(delete_stack_from_registry(name, "k8s-abc").ok());

  const TimePoint then = now_utc();
  {
    // A lock taken 601 seconds ago is past the 600-second lifetime, so it is not reported, while
    // the fresh op-live lock blocks the update.
    ScopedClockOverride clock([then] { return then - seconds{601}; });
    ASSERT_TRUE(lock_cloud_key(name, "op-stale").ok());
  }
  ASSERT_TRUE(lock_cloud_key(name, "op-live").ok());
  const ConfigRun locked = run({"--action", "update", "--key-name", name, "--cloud", "aws", "--ak", "a", "--sk", "b"});
  EXPECT_EQ(locked.record.status_alias, "config.actions.key_locked");
  EXPECT_THAT(locked.record.error_msg, ::testing::StartsWith("The key: " + name + " is currently locked by operations: {'op-live': '"));
  ASSERT_TRUE(unlock_cloud_key(name, "op-live").ok());

  const ConfigRun updated = run({"--action", "update", "--key-name", name, "--cloud", "aws", "--ak", "AK2", "--sk", "SK2"});
  EXPECT_EQ(updated.record.status_code, 0) << updated.printed;
  EXPECT_EQ(load_cloud_key(name).key.access_key_id, "AK2");
  const ConfigRun deleted = run({"--action", "delete", "--key-name", name});
  EXPECT_EQ(deleted.record.output_msg, "Successfully deleted key: " + name + ".");
  // Deleting the credential also removed the stale op-stale lock, which leaves the locker empty.
  EXPECT_EQ(testing::read_file(home_.state("keys_locker.json")), "{}") << "the stale lock went with the key";
}

}  // namespace
}  // namespace kestro
