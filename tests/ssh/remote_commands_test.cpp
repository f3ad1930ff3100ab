// kestro-cmd sshell, sbatch and sftp, run as built, against real OpenSSH servers: a single node, and a
// jump server with three masters behind it (names resolved through its /etc/hosts). The "remote" side
// shares this machine's file system, so a test can look at what a transfer wrote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/ssh/sshd_bed.h"

namespace kestro::ssh_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// A deterministic, non-repeating pattern of `size` bytes.
std::string pattern(std::size_t size, unsigned seed) {
  // The buffer is sized up front and every byte is then overwritten, so the result is exactly
  // `size` bytes long, and a zero size gives an empty string.
  std::string data(size, '\0');
  // The seed is mixed into a 32-bit state before the first step, so nearby seeds such as 1 and 2
  // start far apart. The "+ 1" keeps seed 0 from starting at state 0. Unsigned arithmetic wraps
  // modulo 2^32, so the overflow here is defined.
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : data) {
    // Each byte advances the generator one linear congruential step. The same seed therefore
    // always reproduces the same bytes, and a test can rebuild the data it expects without storing
    // it.
    state = state * 1664525u + 1013904223u;
    // Only the top eight bits of the state are kept, because the low bits of a generator with a
    // power-of-two modulus repeat with short periods.
    byte = static_cast<char>(state >> 24);
  }
  return data;
}

// Relative path -> content of every regular file under `root` ("/" marks an empty directory).
std::map<std::string, std::string> tree_of(const std::string& root) {
  // A std::map keeps keys sorted, so two trees compare equal with operator== exactly when they
  // hold the same paths with the same contents, whatever order the directory walk used.
  std::map<std::string, std::string> tree;
  // The iterator does not follow directory symlinks by default. A dangling symlink is neither a
  // regular file nor a directory, so it leaves no entry.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    if (entry.is_regular_file()) tree[relative] = read_file(entry.path().string());
    // Only empty directories need their own key. A non-empty directory is already implied by the
    // paths beneath it, so a copy that drops an empty directory still shows up as a difference.
    if (entry.is_directory() && fs::is_empty(entry.path())) tree[relative + "/"] = "";
  }
  return tree;
}

// Common fixture: it enters the SSH sandbox, gives it a fresh home, and creates the local and
// remote work directories. Because the servers share this file system, a test reads remote results
// directly from disk.
class RemoteCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    // The reason for a failure is filled in through the pointer, and a null sandbox means the
    // machine cannot host the test bed.
    sandbox_ = SshSandbox::enter(&reason);
    // GTEST_SKIP only leaves this SetUp. Derived fixtures must check IsSkipped() before they touch
    // sandbox_, which stays null here.
    if (sandbox_ == nullptr) GTEST_SKIP() << "no SSH test bed on this machine: " << reason;
    // The home is reset before every test, so known_hosts entries, the stack registry and files
    // written by one test never reach the next.
    sandbox_->reset_home();
    work_ = sandbox_->home() + "/work";
    fs::create_directories(work_ + "/local");
    fs::create_directories(work_ + "/remote");
  }

  // Starts one sshd that answers on each "address:port" in `listen` and reports `hostname` from
  // the hostname command. The tests read `name` back as $KESTRO_TEST_NODE.
  std::unique_ptr<Sshd> start_server(const std::string& name, std::vector<std::string> listen,
                                     const std::string& hostname) {
    auto server = std::make_unique<Sshd>(*sandbox_, name, std::move(listen), hostname);
    std::string error;
    // A start failure is recorded with ADD_FAILURE, which does not stop the test, and null is
    // returned. Each caller then asserts the pointer is non-null, so a broken server ends the test
    // in its own SetUp.
    if (!server->start(&error)) {
      ADD_FAILURE() << error;
      return nullptr;
    }
    return server;
  }

  // `command` with the target options of the bed's user and key, then `more`.
  std::vector<std::string> on_target(const std::string& command, std::vector<std::string> more) const {
    std::vector<std::string> args = {command,
                                     "--host",
                                     "127.0.0.1",
                                     "--user",
                                     sandbox_->user(),
                                     "--ssh-private-key-path",
                                     sandbox_->user_key()};
    // Extra options go after the target options, so a test can add --port or --master without
    // repeating the target.
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // A fresh key pair's public half, to stand in for a host key that changed.
  std::string other_host_key() const {
    // The key lives in scratch space and is regenerated on every call, so two calls return
    // different keys.
    const std::string path = sandbox_->scratch() + "/other_host_key";
    // The old pair is removed first, so ssh-keygen writes a fresh pair rather than meeting an
    // existing file at `path`.
    fs::remove(path);
    fs::remove(path + ".pub");
    run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", path});
    const std::string key = read_file(path + ".pub");
    // A .pub line reads "type base64 comment"; cutting at the second space keeps "type base64",
    // the form a known_hosts line carries after its host field. For "ssh-ed25519 AAAA... me@box",
    // the result is "ssh-ed25519 AAAA...".
    return key.substr(0, key.find(' ', key.find(' ') + 1));
  }

  // Null when the test was skipped, and owned by SshSandbox, not by the fixture.
  SshSandbox* sandbox_ = nullptr;
  // Root of the test's scratch tree, with "local" and "remote" subdirectories standing for the two
  // sides of a transfer.
  std::string work_;
};

// ---- a single node (no jump server) -------------------------------------------------------------

class SingleNodeTest : public RemoteCommandsTest {
 protected:
  // A single node reachable directly, with no jump server in front.
  void SetUp() override {
    RemoteCommandsTest::SetUp();
    // Stops here on a skip, because sandbox_ would be null below.
    if (IsSkipped()) return;
    // Listening on both 22 and 2222 lets tests check the default port and an explicit --port
    // against the same host key. The node names itself "master-direct" in $KESTRO_TEST_NODE but
    // reports "master-k8s-0001" from hostname.
    node_ = start_server("master-direct", {"127.0.0.1:22", "127.0.0.1:2222"}, "master-k8s-0001");
    ASSERT_NE(node_, nullptr);
  }

  std::unique_ptr<Sshd> node_;
};

// Each case checks the status rule: any stderr output makes the status 1 even when the remote exit
// code is 0, while a nonzero remote exit with no output still gives 0. Each output section is
// printed only when its stream has text. On a single node --master is ignored and never echoed.
TEST_F(SingleNodeTest, SbatchCommandSucceedsOnlyWhenNothingReachesStderr) {
  struct Case {
    const char* commands;
    int status;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"echo node=$KESTRO_TEST_NODE on $(hostname)",
       0,
       {"[*] Will execute the batch command(s): echo node=$KESTRO_TEST_NODE on $(hostname).",
        "Remote output:\nnode=master-direct on master-k8s-0001\n"},
       {"Remote Error:", "--master"}},
      {"echo partial; echo warning >&2; exit 0",
       1,
       {"Remote output:\npartial\n", "Remote Error:\nwarning\n"},
       {}},
      {"exit 7", 0, {}, {"Remote output:", "Remote Error:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commands);
    // --master any is passed on purpose, to show that a host without masters behind it runs the
    // commands itself and prints no master hint.
    const RunResult run = run_kestro(on_target("sbatch", {"--batch-cmds", c.commands, "--master", "any"}));
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    for (const auto& text : c.present) EXPECT_THAT(run.out, HasSubstr(text));
    for (const auto& text : c.absent) EXPECT_THAT(run.out, Not(HasSubstr(text)));
  }
}

TEST_F(SingleNodeTest, SbatchScriptRunsTheExecutorOnTheQuotedPathOnly) {
  // The script prints $0 and the node variable, showing both the path it ran from and the node it
  // ran on.
  write_file(work_ + "/local/job.sh", "echo \"ran $0 as $KESTRO_TEST_NODE\"\n");
  // Run unquoted, this path would also create "injected" in the remote home.
  const std::string remote_path = work_ + "/remote/odd 'name'; touch injected";
  // Both a script and --batch-cmds are given. The expectations below show that only the script
  // runs.
  const RunResult run = run_kestro(
      on_target("sbatch", {"--batch-script", work_ + "/local/job.sh", "--remote-path", remote_path,
                           "--executor", "sh", "--batch-cmds", "touch " + work_ + "/commands-ran"}));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("[*] Script uploaded to " + remote_path + "."));
  EXPECT_THAT(run.out, HasSubstr("Remote output:\nran " + remote_path + " as master-direct\n"));
  // The uploaded copy must equal the local script byte for byte, which is read straight from disk
  // because the remote side shares it.
  EXPECT_EQ(read_file(remote_path), read_file(work_ + "/local/job.sh"));
  // The upload sets the owner execute bit on the remote file.
  EXPECT_NE(fs::status(remote_path).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_FALSE(fs::exists(sandbox_->home() + "/injected"));
  EXPECT_FALSE(fs::exists(work_ + "/commands-ran"));  // the script wins over --batch-cmds
}

TEST_F(SingleNodeTest, SbatchScriptDefaultsToBashOnARandomTmpPath) {
  // The [[ ]] test is bash syntax, so "bash-ran" appears only when bash, not sh, runs the script.
  write_file(work_ + "/local/job.sh", "[[ -n \"$BASH_VERSION\" ]] && echo bash-ran\n");
  const RunResult run = run_kestro(on_target("sbatch", {"--batch-script", work_ + "/local/job.sh"}));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  std::smatch match;
  // Four warnings must appear in this order. The capture group takes the generated path: /tmp/
  // followed by exactly twelve lowercase letters or digits.
  ASSERT_TRUE(
      std::regex_search(run.out, match,
                        std::regex("\\[!\\] Remote path not specified\\. Expected: --remote-path PATH\\.\n"
                                   "\\[!\\] Using a random tmp path: (/tmp/[a-z0-9]{12}) instead\\.\n"
                                   "\\[!\\] Script executor not specified\\. Expected: --executor EXEC\\.\n"
                                   "\\[!\\] Using the default: bash to execute the script\\.\n")))
      << run.out;
  const std::string remote_path = match[1];
  EXPECT_THAT(run.out, HasSubstr("Remote output:\nbash-ran\n"));
  EXPECT_TRUE(fs::exists(remote_path));  // the script stays on the node
  // Removed by hand because the command leaves the script on the node and it sits outside the
  // reset home.
  fs::remove(remote_path);
}

TEST_F(SingleNodeTest, FailuresEndWithOneLineAndStatusOne) {
  // A freshly made key the server has never authorized, used to drive an authentication failure.
  const std::string stranger_key = sandbox_->scratch() + "/stranger_key";
  fs::remove(stranger_key);
  // Generated after the remove, so ssh-keygen always writes a new pair.
  run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", stranger_key});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string line;
  };
  const std::string key = sandbox_->user_key();
  // Every case must exit with status 1 and print its one error line. Cases whose line ends in
  // "Error: " accept any error text after it.
  const std::vector<Case> cases = {
      {"no script or commands", on_target("sbatch", {}),
       "[x] No script file or commands specified. Expected: --batch-script OR --batch-cmds."},
      {"key not authorized",
       {"sbatch", "--host", "127.0.0.1", "--user", sandbox_->user(), "--ssh-private-key-path", stranger_key,
        "--batch-cmds", "true"},
       "[x] Failed to remote execute. Error: "},
      {"missing key file",
       {"sshell", "--host", "127.0.0.1", "--user", sandbox_->user(), "--ssh-private-key-path",
        key + ".absent"},
       "[x] Failed to remote execute. Error: cannot read the private key file " + key + ".absent"},
      {"nothing listening",
       on_target("sftp", {"--port", "2", "--action", "put", "--local", "x", "--remote", "y"}),
       "[x] Failed to remote execute. Error: "},
      {"sftp without action", on_target("sftp", {"--local", "x", "--remote", "y"}),
       "[x] Option error. Expected: --action put/get."},
      {"sftp unknown action", on_target("sftp", {"--action", "push", "--local", "x", "--remote", "y"}),
       "[x] Option error. Expected: --action put/get."},
      {"sftp without local", on_target("sftp", {"--action", "get", "--remote", "y"}),
       "[x] Local path not specified. Expected: --local PATH."},
      {"sftp without remote", on_target("sftp", {"--action", "get", "--local", "x"}),
       "[x] Remote path not specified. Expected: --remote PATH."},
      {"put of a missing source",
       on_target("sftp", {"--action", "put", "--local", work_ + "/none", "--remote", "y"}),
       "[x] Error: " + work_ + "/none is neither a file nor a directory."},
      {"get of a missing source",
       on_target("sftp", {"--action", "get", "--local", "x", "--remote", work_ + "/none"}),
       "[x] Failed to download. Error: No such file"},
  };
  // SCOPED_TRACE tags any failure with the case name, because every case shares the same two
  // checks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = run_kestro(c.args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr(c.line));
  }
}

TEST_F(SingleNodeTest, HostKeyIsRecordedThenAChangedKeyIsRefused) {
  // The first connection to each port adds the node's key to known_hosts, and both runs must
  // succeed.
  ASSERT_EQ(run_kestro(on_target("sbatch", {"--batch-cmds", "true"})).status, 0);
  ASSERT_EQ(run_kestro(on_target("sbatch", {"--batch-cmds", "true", "--port", "2222"})).status, 0);
  const std::string known = read_file(sandbox_->known_hosts());
  // Port 22 is recorded under the bare address, and any other port as "[address]:port", as
  // OpenSSH's known_hosts format writes them.
  EXPECT_THAT(known, HasSubstr("127.0.0.1 " + node_->host_public_key()));
  EXPECT_THAT(known, HasSubstr("[127.0.0.1]:2222 " + node_->host_public_key()));

  // known_hosts is replaced with a different key for port 22, standing in for a server whose key
  // changed.
  write_file(sandbox_->known_hosts(), "127.0.0.1 " + other_host_key() + "\n");
  for (const std::string command : {"sbatch", "sftp"}) {
    SCOPED_TRACE(command);
    // One argument list carries both sbatch's and sftp's options, so whichever command runs would
    // create one of the two files if the connection went through.
    const RunResult run = run_kestro(
        on_target(command, {"--batch-cmds", "touch " + work_ + "/ran", "--action", "put", "--local",
                            sandbox_->user_key() + ".pub", "--remote", work_ + "/remote/copy"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out, HasSubstr("[x] Failed to remote execute. Error: host key verification failed"));
  }
  // Neither file exists, so the refused key stopped both commands before any remote work.
  EXPECT_FALSE(fs::exists(work_ + "/ran"));
  EXPECT_FALSE(fs::exists(work_ + "/remote/copy"));
}

TEST_F(SingleNodeTest, InvalidPortWarnsAndUsesTwentyTwo) {
  // The port "abc" cannot be parsed, and the command warns and falls back to 22 rather than
  // failing.
  const RunResult run =
      run_kestro(on_target("sbatch", {"--port", "abc", "--batch-cmds", "echo $KESTRO_TEST_NODE"}));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("[!] The port: abc is invalid. Using the default: 22.\n"));
  EXPECT_THAT(run.out, HasSubstr("Remote output:\nmaster-direct\n"));
}

TEST_F(SingleNodeTest, StackRegistryGivesHostAndKey) {
  // The registry file lives under the reset home, so it exists only for this test.
  fs::create_directories(sandbox_->home() + "/.kestro");
  // The registry maps the stack id to the public address and the private key path. With
  // high_availability false, the address is reached directly.
  write_file(sandbox_->home() + "/.kestro/stacks_registry.json",
             "{\"k8s-abcdefghijklm\": {\"status\": \"active\", \"public_address\": \"127.0.0.1\", "
             "\"ssh_private_key_path\": \"" +
                 sandbox_->user_key() + "\", \"high_availability\": false}}");
  // Neither --host nor a key path is given; both must come from the registry entry for --stack-id.
  const RunResult run = run_kestro({"sbatch", "--stack-id", "k8s-abcdefghijklm", "--user", sandbox_->user(),
                                    "--batch-cmds", "echo via-registry"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("Remote output:\nvia-registry\n"));
}

TEST_F(SingleNodeTest, SbatchStopsOnCtrlC) {
  // The remote command first touches a marker file and then sleeps, so the test can tell when the
  // remote side is actually running.
  RunningProgram program(kestro_argv(on_target("sbatch", {"--batch-cmds", "touch $HOME/started; sleep 5"})),
                         {});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The test polls for the marker for up to 20 seconds, so SIGINT arrives during the remote sleep
  // and not before the connection is up.
  while (!fs::exists(sandbox_->home() + "/started") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(program.pid(), SIGINT);
  // finish() waits for the process and collects its status and output.
  const RunResult run = program.finish();
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  // A cancelled run exits with status 1 and prints no remote output section.
  EXPECT_THAT(run.out, HasSubstr("[!] Operation cancelled by ControlC.\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("Remote output:")));
}

TEST_F(SingleNodeTest, SshellHandsTheSessionToTheSshClient) {
  // Without a terminal, ssh runs the shell on its standard input; --master means nothing here.
  RunResult run =
      run_kestro(on_target("sshell", {"--master", "any"}), {"echo shell-on-$KESTRO_TEST_NODE\n", {}});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("shell-on-master-direct"));
  // With no jump server, --master prints no master-node line.
  EXPECT_THAT(run.out, Not(HasSubstr("master node")));

  // The remote shell exits with 3, and sshell reports any nonzero session status as 1.
  run = run_kestro(on_target("sshell", {"--port", "2222"}), {"exit 3\n", {}});
  EXPECT_EQ(run.status, 1);

  // With PATH set to a missing directory, the ssh binary cannot be found, which drives the
  // missing-client message.
  run = run_kestro(on_target("sshell", {}), {"", {{"PATH", "/nonexistent"}}});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("[x] The ssh command is absent. Please install OpenSSH client.\n"));
}

// ---- sftp against the single node ----------------------------------------------------------------

class SftpTest : public SingleNodeTest {
 protected:
  // Runs one sftp transfer against the single node. `resume` adds --resume, which lets a partial
  // destination be extended instead of rewritten.
  RunResult sftp(const std::string& action, const std::string& local, const std::string& remote,
                 bool resume = false) {
    std::vector<std::string> more = {"--action", action, "--local", local, "--remote", remote};
    if (resume) more.push_back("--resume");
    return run_kestro(on_target("sftp", more));
  }
};

TEST_F(SftpTest, FilesLandAtTheGivenPathOrInsideAnExistingDirectory) {
  // 300000 bytes, so the single progress line must report the exact byte count at 100.0%.
  const std::string data = pattern(300000, 1);
  const std::string source = work_ + "/local/data.bin";
  write_file(source, data);

  // A destination that does not exist yet is taken as the new file's name.
  RunResult run = sftp("put", source, work_ + "/remote/renamed.bin");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("Uploading " + source + " to " + work_ + "/remote/renamed.bin ...\n"));
  EXPECT_THAT(run.out, HasSubstr("Progress: 100.0% (300000/300000 bytes)\n"));
  EXPECT_EQ(read_file(work_ + "/remote/renamed.bin"), data);

  // A trailing slash names an existing directory, so the file keeps its own name inside it.
  run = sftp("put", source, work_ + "/remote/");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(read_file(work_ + "/remote/data.bin"), data);

  fs::create_directories(work_ + "/local/into");
  // For get, an existing local directory receives the file under its remote base name, as the
  // progress line shows.
  run = sftp("get", work_ + "/local/into", work_ + "/remote/renamed.bin");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("Downloading " + work_ + "/remote/renamed.bin to " + work_ +
                                 "/local/into/renamed.bin ...\n"));
  EXPECT_EQ(read_file(work_ + "/local/into/renamed.bin"), data);

  // A local path that does not exist becomes the downloaded file's name.
  run = sftp("get", work_ + "/local/fresh.bin", work_ + "/remote/data.bin");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(read_file(work_ + "/local/fresh.bin"), data);
}

TEST_F(SftpTest, IdenticalFilesAreNotSentAgain) {
  const std::string data = pattern(70000, 2);
  write_file(work_ + "/local/same.bin", data);
  write_file(work_ + "/remote/same.bin", data);

  // Equal contents with --resume are detected and nothing is sent. That no "Progress" line appears
  // shows no bytes moved.
  RunResult run = sftp("put", work_ + "/local/same.bin", work_ + "/remote/same.bin", true);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("[!] The local file and remote file are identical. No need to transfer.\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("Progress")));

  // A download finds the same files identical even without --resume, and its message also names
  // the shared SHA-256 digest.
  run = sftp("get", work_ + "/local/same.bin", work_ + "/remote/same.bin");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("[!] The local and remote file are identical (sha256: " + sha256_of(data) +
                                 "). No need to transfer.\n"));
}

// The destination's state before the copy decides between skipping, resuming and a full copy. A
// resumed copy trusts the sizes alone: it appends the missing tail to whatever is there, which the
// "altered prefix" rows prove (the altered bytes survive).
TEST_F(SftpTest, ResumeAppendsOnlyTheMissingTail) {
  // The odd 123-byte tail keeps the size off any round boundary, so the resumed tail is a partial
  // piece.
  const std::string data = pattern(3 * 1024 * 1024 + 123, 3);
  // The first million bytes of the data, with the first four replaced, giving a prefix the right
  // length but the wrong content.
  std::string altered = data.substr(0, 1000000);
  altered.replace(0, 4, "XXXX");
  struct Case {
    const char* name;
    std::optional<std::string> before;  // absent: no destination yet
    bool resume;
    std::string source;
    std::string line;  // "{verb}" is "upload"/"Uploading" or "download"/"Downloading"
    std::string after;
  };
  // Rows in order: a true prefix is extended, and so is an altered one. Without --resume the file
  // is copied in full. A longer destination, or one the same size with other content, is also
  // copied in full. An empty source creates an empty destination.
  const std::vector<Case> cases = {
      {"prefix, resume", data.substr(0, 1234567), true, data,
       "Resuming {verb} for {src} from 1234567 bytes ...", data},
      {"altered prefix, resume", altered, true, data, "Resuming {verb} for {src} from 1000000 bytes ...",
       altered + data.substr(1000000)},
      {"prefix without resume", data.substr(0, 1234567), false, data, "{Verb} {src} to {dst} ...", data},
      {"longer copy, resume", data + "tail", true, data, "{Verb} {src} to {dst} ...", data},
      {"same size, other content, resume", altered + data.substr(1000000), true, data,
       "{Verb} {src} to {dst} ...", data},
      {"empty source, no destination", std::nullopt, true, "", "{Verb} {src} to {dst} ...", ""},
  };
  // Every row runs in both directions; source and destination swap roles between put and get.
  for (const std::string action : {"put", "get"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(action + ": " + c.name);
      const std::string local = work_ + "/local/file.bin";
      const std::string remote = work_ + "/remote/file.bin";
      const std::string& source = action == "put" ? local : remote;
      const std::string& destination = action == "put" ? remote : local;
      // Both sides are removed first, so each row starts from exactly its own `before` state.
      fs::remove(local);
      fs::remove(remote);
      write_file(source, c.source);
      if (c.before) write_file(destination, *c.before);
      // The placeholders are filled with this direction's paths and verb, so one row describes
      // both directions.
      std::string line = std::regex_replace(c.line, std::regex("\\{src\\}"), source);
      line = std::regex_replace(line, std::regex("\\{dst\\}"), destination);
      line = std::regex_replace(line, std::regex("\\{verb\\}"), action == "put" ? "upload" : "download");
      line =
          std::regex_replace(line, std::regex("\\{Verb\\}"), action == "put" ? "Uploading" : "Downloading");

      const RunResult run = sftp(action, local, remote, c.resume);
      EXPECT_EQ(run.status, 0) << run.out << run.err;
      EXPECT_THAT(run.out, HasSubstr(line + "\n"));
      // The file must exist even in the empty-source row, where the copy creates a zero-byte file.
      ASSERT_TRUE(fs::exists(destination));
      // The contents are compared by digest, which keeps a failure message short for a
      // multi-megabyte file.
      EXPECT_EQ(sha256_of(read_file(destination)), sha256_of(c.after));
    }
  }
}

TEST_F(SftpTest, ResumesAnUploadCutMidway) {
  // 4 MiB is large enough that the copy can still be stopped after its first bytes land.
  const std::string data = pattern(4 * 1024 * 1024, 6);
  const std::string local = work_ + "/local/big.bin";
  const std::string remote = work_ + "/remote/big.bin";
  write_file(local, data);
  // Freeze the upload as soon as its first chunk lands, then kill it: the copy is cut mid-file.
  RunningProgram cut(
      kestro_argv(on_target("sftp", {"--action", "put", "--local", local, "--remote", remote})), {});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::error_code error;
  // file_size with an error_code does not throw while the file does not exist yet; the loop waits
  // for a nonzero size.
  while (fs::file_size(remote, error) == 0 || error) {
    // Fails the test after 30 seconds rather than hanging if the upload never writes.
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the upload never started";
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(cut.pid(), SIGSTOP);
  ::kill(cut.pid(), SIGKILL);
  // finish() reaps the killed process; its status is not checked.
  cut.finish();
  // The size read after the kill is what a resume must start from.
  const std::uintmax_t partial = fs::file_size(remote);
  ASSERT_LT(partial, data.size()) << "the upload finished before it could be cut";

  const RunResult run = sftp("put", local, remote, true);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // The resume must start at exactly the byte count left on disk by the killed upload.
  EXPECT_THAT(run.out, HasSubstr("Resuming upload for " + local + " from " + std::to_string(partial) +
                                 " bytes ...\n"));
  EXPECT_EQ(sha256_of(read_file(remote)), sha256_of(data));
}

TEST_F(SftpTest, TreesCopyBothWaysAndASecondRunSyncsInPlace) {
  const std::string tree = work_ + "/local/tree";
  // The tree includes a nested directory, an empty directory and a dot file, so the walk must
  // handle depth, empty folders and hidden names.
  fs::create_directories(tree + "/sub/deeper");
  fs::create_directories(tree + "/empty");
  write_file(tree + "/a.txt", "alpha\n");
  write_file(tree + "/.hidden", "hidden\n");
  write_file(tree + "/sub/b.bin", pattern(200000, 4));
  write_file(tree + "/sub/deeper/c.txt", "gamma\n");
  // The source tree's snapshot, which every copy below must match.
  const auto expected = tree_of(tree);

  // Into an existing remote directory: the tree arrives under its own name.
  RunResult run = sftp("put", tree + "/", work_ + "/remote");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(tree_of(work_ + "/remote/tree"), expected);

  // Again: every file is found identical where it is; nothing nests one level deeper.
  run = sftp("put", tree, work_ + "/remote");
  EXPECT_EQ(run.status, 0) << run.out;
  // The second put finds every file identical, so no "Uploading" line appears and the remote tree
  // is unchanged.
  EXPECT_THAT(run.out, Not(HasSubstr("Uploading")));
  EXPECT_EQ(tree_of(work_ + "/remote/tree"), expected);

  // Back into an existing local directory, twice.
  fs::create_directories(work_ + "/local/back");
  for (int pass = 0; pass < 2; ++pass) {
    // Each pass must give the same local copy. The check after the loop looks only at the second
    // pass's output, where nothing needs downloading.
    run = sftp("get", work_ + "/local/back", work_ + "/remote/tree/");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(tree_of(work_ + "/local/back/tree"), expected);
  }
  EXPECT_THAT(run.out, Not(HasSubstr("Downloading")));

  // To a path that does not exist yet: the tree takes that name.
  run = sftp("get", work_ + "/local/renamed", work_ + "/remote/tree");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(tree_of(work_ + "/local/renamed"), expected);
}

TEST_F(SftpTest, AFailingFileInsideATreeDoesNotStopTheWalk) {
  const std::string tree = work_ + "/local/tree";
  fs::create_directories(tree);
  write_file(tree + "/ok.txt", "fine\n");
  write_file(tree + "/blocked", "blocked\n");
  // A directory is placed where the file "blocked" must go, so uploading that one file fails.
  fs::create_directories(work_ + "/remote/tree/blocked");  // a directory where the file should go
  // The failed file is reported, but the walk continues and the run still exits 0; ok.txt arrives.
  const RunResult run = sftp("put", tree, work_ + "/remote");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("[x] Failed to upload file: " + tree + "/blocked. Error: "));
  EXPECT_EQ(read_file(work_ + "/remote/tree/ok.txt"), "fine\n");

  // A dangling symlink is neither a file nor a directory. Unlike a failed upload, it stops the run
  // with status 1.
  fs::create_symlink("/nowhere", tree + "/dangling");
  const RunResult walk = sftp("put", tree, work_ + "/remote");
  EXPECT_EQ(walk.status, 1);
  EXPECT_THAT(walk.out,
              HasSubstr("[x] The local path: " + tree + "/dangling is neither a file nor a directory."));
}

// ---- a jump server with three masters -----------------------------------------------------------

class JumpServerTest : public RemoteCommandsTest {
 protected:
  // Three masters stand behind one jump server. Each has its own loopback address, and their names
  // resolve through the sandbox hosts file.
  void SetUp() override {
    RemoteCommandsTest::SetUp();
    if (IsSkipped()) return;
    // The hosts file maps each master name to its own loopback address, so every server can listen
    // on port 22.
    sandbox_->write_hosts(
        "127.0.0.1 localhost\n"
        "127.0.0.2 master-aaa\n127.0.0.3 master-bbb\n127.0.0.4 master-ccc\n");
    jump_ = start_server("jump", {"127.0.0.1:22"}, "jumpserver-k8s-t1");
    masters_["master-aaa"] = start_server("master-aaa", {"127.0.0.2:22"}, "master-aaa");
    masters_["master-bbb"] = start_server("master-bbb", {"127.0.0.3:22"}, "master-bbb");
    masters_["master-ccc"] = start_server("master-ccc", {"127.0.0.4:22"}, "master-ccc");
    ASSERT_NE(jump_, nullptr);
    // Every master must have started; the map key names the one that failed.
    for (const auto& [name, server] : masters_) ASSERT_NE(server, nullptr) << name;
  }

  std::unique_ptr<Sshd> jump_;
  std::map<std::string, std::unique_ptr<Sshd>> masters_;
};

TEST_F(JumpServerTest, SbatchRunsWhereMasterPoints) {
  // Shared text printed whenever commands fall back to the jumpserver: the list of master names
  // and the address used.
  const std::string hint =
      "\n[*] Available master hosts: ['master-aaa', 'master-bbb', 'master-ccc'].\n\n"
      "[!] Executing on the jumpserver (may not be expected), address: 127.0.0.1.\n";
  struct Case {
    std::vector<std::string> master;
    std::string lines;
    std::string node;
  };
  // With no --master or an unknown name, the commands run on the jumpserver after a warning. "any"
  // picks master-aaa, the first listed, and a valid name picks that master. Every case exits 0.
  const std::vector<Case> cases = {
      {{}, "\n[!] Use --master (any|hostname) to execute command on master nodes." + hint, "jump"},
      {{"--master", "any"}, "[*] Executing on remote master node: master-aaa.\n", "master-aaa"},
      {{"--master", "master-ccc"}, "[*] Executing on remote master node: master-ccc.\n", "master-ccc"},
      {{"--master", "master-zzz"}, "\n[!] The specified master node: master-zzz is invalid." + hint, "jump"},
  };
  for (const Case& c : cases) {
    // The trace shows the expected node and the --master value when one is given.
    SCOPED_TRACE(c.node + " " + (c.master.empty() ? "" : c.master[1]));
    std::vector<std::string> more = {"--batch-cmds", "echo node=$KESTRO_TEST_NODE"};
    more.insert(more.end(), c.master.begin(), c.master.end());
    const RunResult run = run_kestro(on_target("sbatch", more));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr(c.lines));
    EXPECT_THAT(run.out, HasSubstr("Remote output:\nnode=" + c.node + "\n"));
  }
}

TEST_F(JumpServerTest, MasterKeyIsCheckedUnderTheMasterName) {
  // Reaching master-bbb records its key under its host name, while the jump server is recorded
  // under its address.
  ASSERT_EQ(run_kestro(on_target("sbatch", {"--batch-cmds", "true", "--master", "master-bbb"})).status, 0);
  const std::string known = read_file(sandbox_->known_hosts());
  EXPECT_THAT(known, HasSubstr("127.0.0.1 " + jump_->host_public_key()));
  EXPECT_THAT(known, HasSubstr("master-bbb " + masters_["master-bbb"]->host_public_key()));

  // The jump server's key stays valid and only master-bbb's changes, so the failure must come from
  // the second hop.
  write_file(sandbox_->known_hosts(),
             "127.0.0.1 " + jump_->host_public_key() + "\nmaster-bbb " + other_host_key() + "\n");
  write_file(work_ + "/local/f.txt", "payload\n");
  RunResult run =
      run_kestro(on_target("sftp", {"--master", "master-bbb", "--action", "put", "--local",
                                    work_ + "/local/f.txt", "--remote", work_ + "/remote/f.txt"}));
  EXPECT_EQ(run.status, 1);
  // sftp reports the failed second hop as a session-start error naming the master, while sbatch
  // below reports a remote-execute error.
  EXPECT_THAT(run.out,
              HasSubstr("[x] Failed to start a ssh session. Error: host key verification failed: the key "
                        "of master-bbb differs"));
  // Neither file exists, so no work was done on a master whose key was refused.
  EXPECT_FALSE(fs::exists(work_ + "/remote/f.txt"));

  run =
      run_kestro(on_target("sbatch", {"--master", "master-bbb", "--batch-cmds", "touch " + work_ + "/ran"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("[x] Failed to remote execute. Error: host key verification failed"));
  EXPECT_FALSE(fs::exists(work_ + "/ran"));
}

TEST_F(JumpServerTest, SftpGoesThroughTheJumpServerToTheChosenMaster) {
  const std::string data = pattern(500000, 5);
  write_file(work_ + "/local/f.bin", data);
  // The upload goes through the jump server to master-bbb, and the bytes land on the shared disk.
  RunResult run =
      run_kestro(on_target("sftp", {"--master", "master-bbb", "--action", "put", "--local",
                                    work_ + "/local/f.bin", "--remote", work_ + "/remote/f.bin"}));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("[*] Syncing between local and remote master node: master-bbb.\n"));
  EXPECT_EQ(read_file(work_ + "/remote/f.bin"), data);
  // The server logs show that only master-bbb started an SFTP subsystem; the jump server only
  // forwarded the connection.
  EXPECT_THAT(masters_["master-bbb"]->log(), HasSubstr("Starting session: subsystem 'sftp'"));
  EXPECT_THAT(masters_["master-aaa"]->log(), Not(HasSubstr("Starting session: subsystem 'sftp'")));
  EXPECT_THAT(jump_->log(), Not(HasSubstr("Starting session: subsystem 'sftp'")));

  // Without --master, sftp falls back to the jumpserver and the jump server's own log shows the
  // SFTP session.
  run = run_kestro(on_target("sftp", {"--action", "get", "--local", work_ + "/local/back.bin", "--remote",
                                      work_ + "/remote/f.bin"}));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out,
              HasSubstr("[!] Syncing between local and the jumpserver (may not be expected), address: "
                        "127.0.0.1.\n"));
  EXPECT_EQ(read_file(work_ + "/local/back.bin"), data);
  EXPECT_THAT(jump_->log(), HasSubstr("Starting session: subsystem 'sftp'"));
}

TEST_F(JumpServerTest, SshellJumpsToTheFirstMasterWithAny) {
  // The ssh client can't ask about an unknown master without a terminal; a first sbatch records it.
  ASSERT_EQ(run_kestro(on_target("sbatch", {"--batch-cmds", "true", "--master", "any"})).status, 0);
  RunResult run =
      run_kestro(on_target("sshell", {"--master", "any"}), {"echo shell-on-$KESTRO_TEST_NODE\n", {}});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // "any" picks master-aaa, the first master, as it does for sbatch.
  EXPECT_THAT(run.out, HasSubstr("Connecting to remote master node: master-aaa.\n"));
  EXPECT_THAT(run.out, HasSubstr("shell-on-master-aaa"));

  // With no --master, sshell connects to the jump server itself.
  run = run_kestro(on_target("sshell", {}), {"echo shell-on-$KESTRO_TEST_NODE\n", {}});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("[!] Connecting to the jumpserver, address: 127.0.0.1.\n"));
  EXPECT_THAT(run.out, HasSubstr("shell-on-jump"));
}

}  // namespace
}  // namespace kestro::ssh_test
