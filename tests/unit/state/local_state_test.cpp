/*
 * Tests the file-backed local state: precheck_local creates a private home with four JSON files,
 * stacks are recorded in both stacks_registry.json (per-stack metadata) and keys_stacks.json
 * (credential name to stack ids), and keys_locker.json maps each credential to operation ids and
 * the time each lock was taken. ScopedClockOverride fixes the current time for the span of its
 * scope, which is how creation, deletion and lock-expiry times are pinned. Forked processes show
 * that concurrent writers lose no update and that a writer killed mid-write never leaves a partial
 * file, while damaged files make writes fail without being rewritten.
 */
#include "kestro_core/state/local_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include "kestro_core/state/state_paths.h"
#include "tests/support/temp_home.h"

namespace kestro {
namespace {

using testing::read_file;
using testing::write_file;
using namespace std::chrono;

// A fixed instant used both as "now" and as the default creation time; the expected timestamps
// below are formatted from it.
const TimePoint kTen = TimePoint{sys_days{year{2026} / 12 / 15}} + hours{10};

class LocalStateTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(precheck_local().ok()); }
  Json state(const std::string& name) { return Json::parse(read_file(home_.state(name))); }
  testing::TempHome home_;
};

// A stack with no SSH key path and no high availability, created at kTen unless told otherwise.
StackMetadata stack(const std::string& id, TimePoint created = kTen) {
  return {id, "us-east-1", created, "203.0.113.7", std::nullopt, false};
}

// Keeps only the permission bits; if stat fails, the zeroed struct yields 0.
int mode_of(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST_F(LocalStateTest, PrecheckCreatesThePrivateDirectoryAndEmptyRegistries) {
  // The home directory is 0700 and each registry file is 0600, created holding "{}".
  EXPECT_EQ(mode_of(get_kestro_homedir()), 0700);
  EXPECT_TRUE(std::filesystem::is_directory(get_cost_data_path()));
  for (const char* name : {"keys_locker.json", ".keys_registry.json", "keys_stacks.json", "stacks_registry.json"}) {
    EXPECT_EQ(read_file(home_.state(name)), "{}") << name;
    EXPECT_EQ(mode_of(home_.state(name)), 0600) << name;
  }
  write_file(home_.state("keys_stacks.json"), R"({"k": ["s"]})");
  // Running precheck again leaves an existing file's content as it was.
  ASSERT_TRUE(precheck_local().ok());
  EXPECT_EQ(read_file(home_.state("keys_stacks.json")), R"({"k": ["s"]})") << "an existing file is left as it is";
}

TEST_F(LocalStateTest, SavingAndDeletingAStackKeepsBothRegistriesInStep) {
  ASSERT_TRUE(save_stack_to_registry("prod.x", stack("k8s-a", kTen + microseconds{500000})).ok());
  StackMetadata role_stack = stack("k8s-b");
  role_stack.ssh_private_key_path = "/keys/id_ed25519";
  role_stack.high_availability = true;
  ASSERT_TRUE(save_stack_to_registry("", role_stack).ok());
  ASSERT_TRUE(save_stack_to_registry("prod.x", stack("k8s-c")).ok());
  EXPECT_EQ(state("keys_stacks.json"), Json::parse(R"({"prod.x": ["k8s-a", "k8s-c"], "": ["k8s-b"]})"));
  // Pins the exact serialization: two-space indent, this field order, six-digit microseconds with
  // a +00:00 offset, null for unset fields, lifetime 0 while the stack is active, and key_name
  // last; only a prefix is compared because other stacks follow.
  const std::string expected_start =
            "{\n  \"k8s-a\": {\n    \"status\": \"active\",\n    \"region\": \"us-east-1\",\n"
            "    \"created_at\": \"2026-12-15T10:00:00.500000+00:00\",\n    \"deleted_at\": null,\n"
            "    \"lifetime_secs\": 0,\n    \"public_address\": \"203.0.113.7\",\n"
            "    \"ssh_private_key_path\": null,\n    \"high_availability\": false,\n    \"key_name\": \"prod.x\"\n  },";
  EXPECT_EQ(read_file(home_.state("stacks_registry.json")).substr(0, expected_start.size()), expected_start);
  EXPECT_EQ(get_stack_metadata("k8s-b").value()["ssh_private_key_path"], "/keys/id_ed25519");
  EXPECT_EQ(get_region_from_stack_id("k8s-b"), "us-east-1");
  // An unknown stack id gives nullopt rather than an error.
  EXPECT_EQ(get_stack_metadata("k8s-zzz"), std::nullopt);

  {
    // Created 0.5 seconds after kTen and deleted 10.2 seconds after it, the stack lived 9.7
    // seconds, which is stored as 9.
    ScopedClockOverride clock([] { return kTen + seconds{10} + microseconds{200000}; });
    ASSERT_TRUE(delete_stack_from_registry("prod.x", "k8s-a").ok());
  }
  // A deleted stack stays in stacks_registry.json, marked deleted, while its id leaves
  // keys_stacks.json.
  const Json deleted = state("stacks_registry.json")["k8s-a"];
  EXPECT_EQ(deleted["status"], "deleted");
  EXPECT_EQ(deleted["deleted_at"], "2026-12-15T10:00:10.200000+00:00");
  EXPECT_EQ(deleted["lifetime_secs"], 9) << "whole seconds, fraction dropped";
  EXPECT_EQ(state("keys_stacks.json"), Json::parse(R"({"prod.x": ["k8s-c"], "": ["k8s-b"]})"));

  const std::string before = read_file(home_.state("stacks_registry.json"));
  ASSERT_TRUE(delete_stack_from_registry("", "k8s-b").ok());
  // Deleting an id that was never saved still reports success.
  ASSERT_TRUE(delete_stack_from_registry("", "k8s-unknown").ok());
  EXPECT_FALSE(state("keys_stacks.json").contains("")) << "an empty list removes the credential";
}

// Two operations can lock the same key; the status is 2 with both lock times while under 600
// seconds old, and 0 from exactly 600.0 seconds onward.
TEST_F(LocalStateTest, LocksAreNotExclusiveAndExpireAfterTenMinutes) {
  {
    ScopedClockOverride clock([] { return kTen; });
    ASSERT_TRUE(lock_cloud_key("k", "op-one").ok());
    ASSERT_TRUE(lock_cloud_key("k", "op-two").ok());
  }
  // The fractional age is converted to microseconds so 599.9 seconds stays below the 600-second
  // boundary.
  const auto status_at = [](duration<double> age) {
    ScopedClockOverride clock([age] { return kTen + duration_cast<microseconds>(age); });
    return key_status_check("k");
  };
  EXPECT_EQ(status_at(duration<double>(599.9)).first, 2);
  EXPECT_EQ(status_at(duration<double>(599.9)).second,
            Json::parse(R"({"op-one": "2026-12-15T10:00:00+00:00", "op-two": "2026-12-15T10:00:00+00:00"})"));
  EXPECT_EQ(status_at(duration<double>(600.0)).first, 0);

  ASSERT_TRUE(unlock_cloud_key("k", "op-one").ok());
  EXPECT_EQ(state("keys_locker.json"), Json::parse(R"({"k": {"op-two": "2026-12-15T10:00:00+00:00"}})"));
  const Status again = unlock_cloud_key("k", "op-one");
  // A second unlock of the same operation fails, and the message names the locker file's path.
  EXPECT_EQ(again.message(), "[!] Operation id: op-one not found in: " + get_keys_locker_path() + ".");
  ASSERT_TRUE(unlock_cloud_key("k", "op-two").ok());
  // Removing the last operation drops the key's entry, leaving "{}".
  EXPECT_EQ(read_file(home_.state("keys_locker.json")), "{}");
}

TEST_F(LocalStateTest, StacksOutrankLocksAndBrokenFilesReportIoErrors) {
  ASSERT_TRUE(lock_cloud_key("k", "op-live").ok());
  ASSERT_TRUE(save_stack_to_registry("k", stack("k8s-a")).ok());
  // When a key has both stacks and a live lock, the stacks are reported, with code 1 and the list
  // of stack ids.
  EXPECT_EQ(key_status_check("k"), (std::pair<int, Json>{1, Json::parse(R"(["k8s-a"])")}));
  EXPECT_EQ(key_status_check("other").first, 0);

  // A lock time that cannot be parsed surfaces as a file I/O error message instead of a status
  // code.
  write_file(home_.state("keys_locker.json"), R"({"other": {"op-x": "not a time"}})");
  EXPECT_THAT(key_status_check("other").second.get<std::string>(), ::testing::StartsWith("[x] File I/O Error: "));
  // A keys_stacks.json that cannot be parsed gives -1.
  write_file(home_.state("keys_stacks.json"), "[1, 2");
  EXPECT_EQ(key_status_check("k").first, -1);
}

TEST_F(LocalStateTest, DamagedFilesFailCleanlyAndAreLeftUntouched) {
  struct Case {
    const char* file;
    const char* content;
  };
  const Case cases[] = {{"keys_stacks.json", "{\"k\": [\"s\""}, {"keys_stacks.json", "[]"},
                        {"stacks_registry.json", "not json"}, {"keys_locker.json", "\"text\""}};
  for (const auto& c : cases) {
    // Re-run on each pass because the previous case removed its file.
    ASSERT_TRUE(precheck_local().ok());
    write_file(home_.state(c.file), c.content);
    // Locker damage is reached through lock_cloud_key, and damage to the stack files through
    // save_stack_to_registry.
    const Status saved = std::string(c.file) == "keys_locker.json" ? lock_cloud_key("k", "op-1")
                                                                    : save_stack_to_registry("k", stack("k8s-a"));
    EXPECT_FALSE(saved.ok()) << c.file << " holding " << c.content;
    EXPECT_THAT(saved.message(), ::testing::HasSubstr(home_.state(c.file))) << saved.message();
    // The damaged content must still be there byte for byte, so a failed write never replaces the
    // file.
    EXPECT_EQ(read_file(home_.state(c.file)), c.content) << "nothing half-written";
    std::filesystem::remove(home_.state(c.file));
  }
  // None of the failed saves left k8s-a in stacks_registry.json, including those that failed while
  // reading keys_stacks.json.
  EXPECT_EQ(get_stack_metadata("k8s-a"), std::nullopt);
}

// Runs `body(index)` in `count` child processes at once; true when every child exited 0.
template <typename Body>
bool in_processes(int count, Body body) {
  std::vector<pid_t> children;
  for (int p = 0; p < count; ++p) {
    const pid_t pid = ::fork();
    // _exit ends the child without running the copied test framework's cleanup or static
    // destructors.
    if (pid == 0) ::_exit(body(p) ? 0 : 1);
    children.push_back(pid);
  }
  bool all_ok = true;
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that crashed or was killed does not count as exited, so it makes the result false.
    all_ok &= WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return all_ok;
}

TEST_F(LocalStateTest, ConcurrentWritersLoseNothing) {
  // 32 processes run 4 rounds each; even rounds unlock their own lock, leaving 32 × 4 / 2 = 64
  // locks, and they save 128 stacks spread over the credentials k0 to k3.
  constexpr int kProcesses = 32, kRounds = 4;
  EXPECT_TRUE(in_processes(kProcesses, [](int p) {
    bool ok = true;
    for (int i = 0; i < kRounds; ++i) {
      const std::string op = "op-" + std::to_string(p) + "-" + std::to_string(i);
      ok &= lock_cloud_key("shared", op).ok();
      // The ids p*100+i are distinct for every process and round, since i stays below 4.
      ok &= save_stack_to_registry("k" + std::to_string(p % 4), stack("k8s-" + std::to_string(p * 100 + i))).ok();
      if (i % 2 == 0) ok &= unlock_cloud_key("shared", op).ok();
    }
    return ok;
  }));
  const Json locks = state("keys_locker.json")["shared"];
  EXPECT_EQ(locks.size(), static_cast<std::size_t>(kProcesses * kRounds / 2)) << "every odd round's lock stays";
  // The text after the last '-' is the round index, and each surviving lock must come from an odd
  // round.
  for (const auto& [op, taken] : locks.items()) EXPECT_EQ(std::stoi(op.substr(op.rfind('-') + 1)) % 2, 1) << op;
  EXPECT_EQ(state("stacks_registry.json").size(), static_cast<std::size_t>(kProcesses * kRounds));
  std::size_t listed = 0;
  const Json keys_stacks = state("keys_stacks.json");
  for (const auto& [key, ids] : keys_stacks.items()) listed += ids.size();
  EXPECT_EQ(listed, static_cast<std::size_t>(kProcesses * kRounds));
}

TEST_F(LocalStateTest, AWriterKilledAtAnyMomentLeavesAWholeFile) {
  const std::string path = get_keys_locker_path();
  for (int round = 0; round < 25; ++round) {
    const pid_t writer = ::fork();
    // The child takes locks in an endless loop over seven key names and only stops when the parent
    // kills it.
    if (writer == 0) {
      for (int i = 0;; ++i) {
        (void)lock_cloud_key("k" + std::to_string(i % 7), "op-" + std::to_string(round) + "-" + std::to_string(i));
      }
    }
    ::usleep(static_cast<useconds_t>(1000 + (round * 7919) % 20000));
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    // Parsing with exceptions disabled returns a discarded value for broken JSON, which then fails
    // the is_object check.
    const auto parsed = Json::parse(read_file(path), nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << "round " << round << ": " << read_file(path).substr(0, 200);
  }
  // Temporaries of killed writers are never taken for the file itself.
  ASSERT_TRUE(lock_cloud_key("after", "op-x").ok());
  EXPECT_TRUE(state("keys_locker.json").contains("after"));
}

}  // namespace
}  // namespace kestro
