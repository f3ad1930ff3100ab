// In-process tests of the pieces of the remote-access commands that need no server: target
// resolution from options and the stack registry, the master selection lines, the sshell command
// line, remote-shell quoting, the progress line and the local digest.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kestro_cmd/remote/file_digest.h"
#include "kestro_cmd/remote/master_selection.h"
#include "kestro_cmd/remote/progress.h"
#include "kestro_cmd/remote/remote_shell.h"
#include "kestro_cmd/remote/shell_quote.h"
#include "kestro_cmd/remote/ssh_target.h"
#include "tests/ssh/sshd_bed.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using ssh_test::read_file;
using ssh_test::run_program;
using ssh_test::write_file;

// A temporary HOME holding a stack registry, so get_ssh_params reads no real ~/.kestro.
class TempHome : public ::testing::Test {
 protected:
  // mkdtemp fills in the trailing XXXXXX in place, hence pattern.data(). The previous HOME is
  // recorded before being overridden, so TearDown can put it back.
  void SetUp() override {
    std::string pattern = fs::temp_directory_path().string() + "/kestro-remote-unit-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    const char* old = std::getenv("HOME");
    // nullopt records an unset HOME, so TearDown unsets it instead of setting it to an empty
    // string.
    old_home_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("HOME", home_.c_str(), 1);
    fs::create_directories(home_ + "/.kestro");
    // The registry holds four shapes the tests rely on: a complete active entry, an active entry
    // whose key path is null, a deleted stack, and an entry with no status field.
    write_file(home_ + "/.kestro/stacks_registry.json", R"({
  "k8s-active0000001": {"status": "active", "region": "us-east-1", "public_address": "203.0.113.7",
                        "ssh_private_key_path": "/keys/active.pem", "high_availability": false},
  "k8s-nokey00000001": {"status": "active", "public_address": "203.0.113.8", "ssh_private_key_path": null},
  "k8s-deleted000001": {"status": "deleted", "public_address": "203.0.113.9",
                        "ssh_private_key_path": "/keys/deleted.pem"},
  "k8s-nostatus00001": {"public_address": "203.0.113.10", "ssh_private_key_path": "/keys/nostatus.pem"}
})");
  }
  // HOME is restored before the directory is removed, so nothing afterwards sees a HOME that
  // points at a deleted path.
  void TearDown() override {
    if (old_home_) {
      ::setenv("HOME", old_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    fs::remove_all(home_);
  }

  std::string home_;
  std::optional<std::string> old_home_;
};

using GetSshParamsTest = TempHome;

// Options override the registry entry field by field, and user "ubuntu" and port 22 are the
// defaults when nothing supplies them. An unknown stack id, or an entry without status,
// contributes nothing, so host and key must then come from options. " 2200 " shows that blanks
// around the port are tolerated.
TEST_F(GetSshParamsTest, ResolvesTargetsFromRegistryAndOptions) {
  struct Case {
    const char* name;
    ArgList args;
    const char* host;
    const char* key;
    const char* user;
    long long port;
  };
  const std::vector<Case> cases = {
      {"registry entry",
       {"k", "sshell", "--stack-id", "k8s-active0000001"},
       "203.0.113.7",
       "/keys/active.pem",
       "ubuntu",
       22},
      {"options replace the entry",
       {"k", "sshell", "--stack-id", "k8s-active0000001", "--host", "h2", "--ssh-private-key-path", "/k2",
        "--user", "admin", "--port", "2222"},
       "h2",
       "/k2",
       "admin",
       2222},
      {"unknown stack id",
       {"k", "sshell", "--stack-id", "k8s-unknown", "--host", "h", "--ssh-private-key-path", "/k"},
       "h",
       "/k",
       "ubuntu",
       22},
      {"entry without status ignored whole",
       {"k", "sshell", "--stack-id", "k8s-nostatus00001", "--host", "h", "--ssh-private-key-path", "/k"},
       "h",
       "/k",
       "ubuntu",
       22},
      {"port with blanks",
       {"k", "sbatch", "--host", "h", "--ssh-private-key-path", "/k", "--port", " 2200 "},
       "h",
       "/k",
       "ubuntu",
       2200},
  };
  // ASSERT stops a case whose resolution failed, so value() is never read from an error result;
  // message() says why it failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = get_ssh_params(c.args);
    ASSERT_TRUE(target) << target.message();
    EXPECT_EQ(target.value().host, c.host);
    EXPECT_EQ(target.value().key, c.key);
    EXPECT_EQ(target.value().user, c.user);
    EXPECT_EQ(target.value().port, c.port);
  }
}

// An inactive stack fails even with host and key options, so the status check precedes the option
// fallback. A null stored key and an empty key option both count as absent. The comparisons are
// exact, including "Expected:" for the host line against "Expect:" for the key line.
TEST_F(GetSshParamsTest, ReportsEachFailureLine) {
  struct Case {
    const char* name;
    ArgList args;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"inactive stack even with host and key",
       {"k", "sshell", "--stack-id", "k8s-deleted000001", "--host", "h", "--ssh-private-key-path", "/k"},
       "[x] The stack: k8s-deleted000001 is not active currently."},
      {"unknown stack id without host",
       {"k", "sshell", "--stack-id", "k8s-unknown", "--ssh-private-key-path", "/k"},
       "[x] No host to connect. Expected: --host HOST_NAME_OR_ADDR."},
      {"entry without status gives no host",
       {"k", "sshell", "--stack-id", "k8s-nostatus00001"},
       "[x] No host to connect. Expected: --host HOST_NAME_OR_ADDR."},
      {"stored key path null counts as absent",
       {"k", "sshell", "--stack-id", "k8s-nokey00000001"},
       "[x] No private key path. Expect: --ssh-private-key-path KEY_PATH."},
      {"empty key option",
       {"k", "sshell", "--host", "h", "--ssh-private-key-path", ""},
       "[x] No private key path. Expect: --ssh-private-key-path KEY_PATH."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = get_ssh_params(c.args);
    ASSERT_FALSE(target);
    EXPECT_EQ(target.message(), c.line);
  }
}

// A non-numeric port is not an error: a warning is printed and the port stays 22. Capture starts
// before the call because the warning is printed during it.
TEST_F(GetSshParamsTest, InvalidPortWarnsAndKeepsDefault) {
  ::testing::internal::CaptureStdout();
  auto target =
      get_ssh_params({"k", "sshell", "--host", "h", "--ssh-private-key-path", "/k", "--port", "abc"});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[!] The port: abc is invalid. Using the default: 22.\n");
  ASSERT_TRUE(target);
  EXPECT_EQ(target.value().port, 22);
}

// select_master prints its lines and returns the chosen master, or nullopt meaning the jumpserver.
// "any" takes the first listed master, and a listed name is taken as given. No --master, or an
// unlisted name, prints the hint with the list and falls back to the target host. With an empty
// list, "any" is reported as invalid and the list prints as [].
TEST(SelectMasterTest, PicksDestinationOrFallsBackWithItsLines) {
  const SshTarget target{"198.51.100.1", "/k", "ubuntu", 22};
  const std::vector<std::string> masters = {"master-a", "master-b", "master-c"};
  // Names are single-quoted in brackets, with a blank line before the closing newline.
  const std::string hint = "\n[*] Available master hosts: ['master-a', 'master-b', 'master-c'].\n\n";
  struct Case {
    const char* name;
    ArgList args;
    std::vector<std::string> masters;
    std::optional<std::string> destination;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {"any",
       {"k", "sbatch", "--master", "any"},
       masters,
       "master-a",
       "[*] Executing on remote master node: master-a.\n"},
      {"listed name",
       {"k", "sbatch", "--master", "master-c"},
       masters,
       "master-c",
       "[*] Executing on remote master node: master-c.\n"},
      {"absent",
       {"k", "sbatch", "--host", "x"},
       masters,
       std::nullopt,
       "\n[!] Use --master (any|hostname) to execute command on master nodes." + hint +
           "[!] Executing on the jumpserver (may not be expected), address: 198.51.100.1.\n"},
      {"not listed",
       {"k", "sbatch", "--master", "master-z"},
       masters,
       std::nullopt,
       "\n[!] The specified master node: master-z is invalid." + hint +
           "[!] Executing on the jumpserver (may not be expected), address: 198.51.100.1.\n"},
      {"any without masters",
       {"k", "sbatch", "--master", "any"},
       {},
       std::nullopt,
       "\n[!] The specified master node: any is invalid.\n[*] Available master hosts: [].\n\n"
       "[!] Executing on the jumpserver (may not be expected), address: 198.51.100.1.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStdout();
    // SBATCH_LINES picks the sbatch wording; the next test covers SSHELL_LINES and SFTP_LINES.
    const auto destination = select_master(c.args, c.masters, target, SBATCH_LINES);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(destination, c.destination);
  }
}

// All four calls share one capture, so the expected text is their output in call order: a success
// and a fallback for sshell, then the same for sftp. The sshell success line has no "[*]" prefix,
// unlike the sftp one.
TEST(SelectMasterTest, EachCommandHasItsOwnLines) {
  const SshTarget target{"jump.example", "/k", "ubuntu", 22};
  ::testing::internal::CaptureStdout();
  select_master({"k", "sshell", "--master", "m-1"}, {"m-1"}, target, SSHELL_LINES);
  select_master({"k", "sshell", "--host", "x"}, {"m-1"}, target, SSHELL_LINES);
  select_master({"k", "sftp", "--master", "m-1"}, {"m-1"}, target, SFTP_LINES);
  select_master({"k", "sftp", "--host", "x"}, {"m-1"}, target, SFTP_LINES);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Connecting to remote master node: m-1.\n"
            "\n[!] Use --master (any|hostname) to connect to a master node.\n"
            "[*] Available master hosts: ['m-1'].\n\n"
            "[!] Connecting to the jumpserver, address: jump.example.\n"
            "[*] Syncing between local and remote master node: m-1.\n"
            "\n[!] Use --master (any|hostname) to sync data between local and cluster.\n"
            "[*] Available master hosts: ['m-1'].\n\n"
            "[!] Syncing between local and the jumpserver (may not be expected), address: jump.example.\n");
}

// Options are joined with their values into single elements ("-p 2222"), but the key path follows
// "-i" as its own element, so a path with a space stays whole. With a master, "-J user@jumphost"
// is inserted and the last element becomes user@master.
TEST(SshellCommandTest, BuildsTheArgumentVectorElementByElement) {
  const SshTarget target{"198.51.100.1", "/keys/my key.pem", "ubuntu", 2222};
  EXPECT_EQ(sshell_command(target, std::nullopt),
            (std::vector<std::string>{"ssh", "-o identitiesonly=yes", "-o identityagent=none", "-i",
                                      "/keys/my key.pem", "-p 2222", "ubuntu@198.51.100.1"}));
  EXPECT_EQ(
      sshell_command(target, "master-x"),
      (std::vector<std::string>{"ssh", "-o identitiesonly=yes", "-o identityagent=none", "-i",
                                "/keys/my key.pem", "-p 2222", "-J ubuntu@198.51.100.1", "ubuntu@master-x"}));
}

// The quoted text must reach a real shell as one literal word, whatever it holds.
TEST(ShellQuoteTest, RealShellSeesOneLiteralWord) {
  // The inputs cover quotes, substitution, separators, backquotes, a lone quote, the empty string,
  // a newline, a leading dash and a glob; even the empty string must arrive as one empty word.
  for (const std::string text : {"plain", "two words", "it's", "$(touch /tmp/x)", "a;b|c&d", "`id`", "'", "",
                                 "line\nbreak", "--flag", "*"}) {
    SCOPED_TRACE(text);
    // printf '%s|' prints each argument followed by a bar, so exactly one literal word yields text
    // + "|"; unquoted, "two words" would print "two|words|".
    const auto shell = run_program({"sh", "-c", "printf '%s|' " + shell_quote(text)});
    EXPECT_EQ(shell.out, text + "|");
  }
}

TEST(ProgressLineTest, FormatsOneDecimal) {
  // done/total×100, rounded to one decimal: 1/3 is 33.33… and prints 33.3, 2/3 is 66.66… and
  // prints 66.7. The 1 GiB case checks that large byte counts print in full.
  EXPECT_EQ(progress_line(1, 3), "Progress: 33.3% (1/3 bytes)");
  EXPECT_EQ(progress_line(2, 3), "Progress: 66.7% (2/3 bytes)");
  EXPECT_EQ(progress_line(0, 5), "Progress: 0.0% (0/5 bytes)");
  EXPECT_EQ(progress_line(1073741824, 1073741824), "Progress: 100.0% (1073741824/1073741824 bytes)");
}

TEST(CalculateSha256Test, DigestsFilesAcrossChunksAndReportsUnreadable) {
  // The pid keeps the directory distinct between concurrent test processes.
  const std::string dir = fs::temp_directory_path().string() + "/kestro-digest-" + std::to_string(::getpid());
  fs::create_directories(dir);
  write_file(dir + "/abc", "abc");
  write_file(dir + "/empty", "");
  // Three full chunks plus 17 bytes exercises the final partial chunk. The i*31+7 pattern,
  // wrapping in char, keeps the chunks from being identical, so reading them out of order would
  // change the digest.
  std::string big(3 * LOCAL_DIGEST_CHUNK_SIZE + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  write_file(dir + "/big", big);
  EXPECT_EQ(calculate_sha256(dir + "/abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(calculate_sha256(dir + "/empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Checked against the bed's OpenSSL sha256_of, a computation independent of calculate_sha256.
  EXPECT_EQ(calculate_sha256(dir + "/big"), ssh_test::sha256_of(big));
  // Both a missing path and a directory give nullopt rather than a digest.
  EXPECT_EQ(calculate_sha256(dir + "/missing"), std::nullopt);
  EXPECT_EQ(calculate_sha256(dir), std::nullopt);  // a directory can't be read as a file
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kestro
