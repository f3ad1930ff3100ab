// Text properties of the first-boot script builders. What the scripts do when they run is covered by
// the sandbox tests in tests/node_scripts/.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "kestro_core/node_scripts/edge_node_scripts.h"
#include "kestro_core/node_scripts/master_script.h"
#include "kestro_core/node_scripts/script_text.h"
#include "kestro_core/node_scripts/worker_script.h"

namespace kestro {
namespace {

using node_scripts::fill_template;
using node_scripts::shell_quote;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Matches may overlap because each search restarts one character after the previous match start,
// so "aa" is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

// Leaves internal_lb_dns and master_count unset; the high-availability tests set both themselves,
// so this result is the one the single-master test checks.
MasterScriptOptions master_options() {
  MasterScriptOptions options;
  // The suffix reappears as a quoted argument in the record_key_copy lines the high-availability
  // test searches for.
  options.master_suffix = "aaaaaaa";
  options.ssh_public_key = "ssh-ed25519 AAAAkey operator";
  options.stack_uid = "k8s-abcdefghijklm";
  options.region = "us-east-1";
  options.efs_dns = "fs-0123456789abcdef0.efs.us-east-1.amazonaws.com";
  options.init_start_time = "2025-06-01T12:34:56.123456+00:00";
  options.cni_name = "calico";
  return options;
}

// kata_enabled is left unset here, which the Kata test relies on when it checks that no "kata"
// text appears.
WorkerScriptOptions worker_options() {
  WorkerScriptOptions options;
  options.efs_dns = "fs-0123456789abcdef0.efs.us-east-1.amazonaws.com";
  options.suffix = "abcdefghi";
  options.stack_uid = "k8s-abcdefghijklm";
  options.region = "us-east-1";
  options.init_start_time = "2025-06-01T12:34:56.123456+00:00";
  return options;
}

// Every single quote ends the quoted word, adds an escaped quote and reopens, so "it's" becomes
// 'it'\''s'; $, backticks, double quotes and newlines need nothing, and an empty input must still
// give one argument, ''.
TEST(ScriptTextTest, ShellQuoteMakesOneLiteralWord) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {"it's", "'it'\\''s'"},
      {"$(x) `y` \"z\" ;\n", "'$(x) `y` \"z\" ;\n'"},
      {"''", "''\\'''\\'''"},
  };
  // Streaming the input names the failing case when a comparison fails.
  for (const auto& c : cases) EXPECT_EQ(shell_quote(c.text), c.quoted) << c.text;
}

TEST(ScriptTextTest, FillTemplateReplacesNamedPlaceholdersOnly) {
  // Substitution is a single pass: the value "{{x}}" given for y is not expanded again, and each
  // repeat of {{x}} is replaced.
  EXPECT_EQ(fill_template("a {{x}} b {{y}} {{x}}", {{"x", "1"}, {"y", "{{x}}"}}), "a 1 b {{x}} 1");
  // Unknown placeholders, an unclosed "{{" and shell braces such as awk's {print $1} pass through
  // unchanged.
  EXPECT_EQ(fill_template("awk '{print $1}' {{missing}} {{", {}), "awk '{print $1}' {{missing}} {{");
}

TEST(ScriptTextTest, JsonStringLiteralEscapes) {
  // Quote, backslash and newline are each escaped and the result is wrapped in double quotes.
  EXPECT_EQ(node_scripts::json_string_literal("a\"b\\c\nd"), "\"a\\\"b\\\\c\\nd\"");
}

TEST(MasterScriptTest, SingleMasterLeavesTheHandshakeOfHighAvailabilityOut) {
  const std::string script = create_master_init_script(master_options());
  // Each of these appears only on the high-availability path: join command files, key-copy
  // handshakes, the shared endpoint and the SSH key publications.
  for (const char* absent : {"master_inited.ini", ".master_join.cmd", "key-copied",
                             "--control-plane-endpoint", "publish ubuntu-ssh\n", "publish root-ssh\n"}) {
    EXPECT_FALSE(contains(script, absent)) << absent;
  }
  // Pins the exact init command, pod CIDR included, with its output appended to a log.
  EXPECT_TRUE(contains(script, "kubeadm init --pod-network-cidr=192.168.0.0/16 >>"));
}

// Ubuntu key copies equal the master count and root copies are one fewer; with 3 masters that
// gives 3 and 2, and with 1 master root gets 0 copies and root-ssh is not published at all.
TEST(MasterScriptTest, HighAvailabilityCountsKeyCopiesFromTheNumberOfMasters) {
  // (masters, ubuntu-ssh copies, root-ssh copies, root-ssh published)
  const struct {
    int masters;
    std::string ubuntu_copies;
    std::string root_copies;
    bool root_published;
  } cases[] = {{3, "3", "2", true}, {2, "2", "1", true}, {1, "1", "0", false}};
  for (const auto& c : cases) {
    MasterScriptOptions options = master_options();
    // Setting a load balancer address switches the builder to the high-availability path even when
    // there is only one master.
    options.internal_lb_dns = "lb.example";
    options.master_count = c.masters;
    const std::string script = create_master_init_script(options);
    EXPECT_TRUE(contains(script, "record_key_copy ubuntu 'aaaaaaa' " + c.ubuntu_copies + "\n")) << c.masters;
    EXPECT_TRUE(contains(script, "record_key_copy root 'aaaaaaa' " + c.root_copies + "\n")) << c.masters;
    EXPECT_EQ(contains(script, "publish root-ssh\n"), c.root_published) << c.masters;
    // The endpoint is quoted with port 6443, and certificates are uploaded so further masters can
    // join.
    EXPECT_TRUE(contains(script, "--control-plane-endpoint 'lb.example:6443' --upload-certs")) << c.masters;
  }
}

// Two calls with identical input must produce different seven-character host suffixes, so the
// suffix is drawn anew on every call.
TEST(JumpserverScriptTest, DrawsItsOwnHostNameAndCountsEveryMaster) {
  const MasterHostList masters = {{"10.0.1.10", "master-aaaaaaa"}, {"10.0.2.10", "master-bbbbbbb"}};
  const std::string first = create_jumpserver_init_script("key", "fs.example", masters);
  const std::string second = create_jumpserver_init_script("key", "fs.example", masters);
  const std::regex host_name("hostnamectl set-hostname 'jumpserver-([a-z0-9]{7})'\n");
  std::smatch a, b;
  ASSERT_TRUE(std::regex_search(first, a, host_name));
  ASSERT_TRUE(std::regex_search(second, b, host_name));
  EXPECT_NE(a[1].str(), b[1].str());
  // The copy count equals the number of masters passed in, which is two here.
  EXPECT_TRUE(contains(first, "record_key_copy ubuntu jumpserver 2\n"));
}

// Position checks fix the order: the crictl configuration is written first, then Kata is
// installed, then GPU detection runs.
TEST(WorkerScriptTest, KataStepOnlyWhenEnabledAndBetweenCrictlAndGpuDetection) {
  WorkerScriptOptions options = worker_options();
  const std::string without = create_worker_init_script(options);
  EXPECT_FALSE(contains(without, "kata"));
  options.kata_enabled = true;
  const std::string with = create_worker_init_script(options);
  const std::size_t crictl = with.find("/etc/crictl.yaml");
  const std::size_t kata = with.find("kata_ver=3.19.0");
  const std::size_t gpu = with.find("if lspci | grep -q NVIDIA");
  ASSERT_NE(kata, std::string::npos);
  EXPECT_LT(crictl, kata);
  EXPECT_LT(kata, gpu);
}

// EC2 takes at most 16 KB of user data (before base64). The worker with Kata is the largest script;
// measured with the longest values the program produces and every checksum pinned.
TEST(WorkerScriptTest, WorstCaseFitsTheUserDataLimit) {
  // Each value is as long as it gets: the longest region name, a 64-character value in every
  // checksum field, and a long load balancer name.
  WorkerScriptOptions options = worker_options();
  options.region = "ap-southeast-5";
  options.efs_dns = "fs-0123456789abcdef0.efs.ap-southeast-5.amazonaws.com";
  options.kata_enabled = true;
  options.kata_sha256_amd64 = std::string(64, 'a');
  options.kata_sha256_arm64 = std::string(64, 'b');
  options.fabric_manager_sha256 = std::string(64, 'c');
  const std::string worker = create_worker_init_script(options);

  MasterScriptOptions master = master_options();
  master.region = options.region;
  master.efs_dns = options.efs_dns;
  master.internal_lb_dns = "k8s-abcdefghijklm-lb-0123456789abcdef.elb.ap-southeast-5.amazonaws.com";
  master.ssh_public_key = "ssh-rsa " + std::string(716, 'A') + " operator@workstation";  // RSA 4096
  const std::string master_script = create_master_init_script(master);

  // RecordProperty places the sizes in the test report, and the printed line shows them in the
  // console output.
  RecordProperty("worker_kata_bytes", static_cast<int>(worker.size()));
  RecordProperty("master_ha_bytes", static_cast<int>(master_script.size()));
  std::cout << "worker with Kata: " << worker.size() << " bytes; HA master: " << master_script.size()
            << " bytes\n";
  // The comparison is strict, so a script of exactly 16384 bytes fails.
  EXPECT_LT(worker.size(), 16384u);
  EXPECT_LT(master_script.size(), 16384u);
}

// Hostile values must stay inert: the EFS name lands in a single-quoted shell word, and the region
// lands in double-quoted strings with backslash escapes.
TEST(WorkerScriptTest, OutsideValuesLandQuoted) {
  WorkerScriptOptions options = worker_options();
  options.efs_dns = "fs'; reboot; echo '";
  options.region = "us-east-1\"); import os; (\"";
  const std::string script = create_worker_init_script(options);
  EXPECT_TRUE(contains(script, "efs_dns='fs'\\''; reboot; echo '\\'''\n"));
  EXPECT_TRUE(contains(script, "region_name=\"us-east-1\\\"); import os; (\\\"\""));
  // Exactly one JSON "region" entry carries the escaped value.
  EXPECT_EQ(count(script, "\"region\": \"us-east-1\\\"); import os; (\\\"\""), 1u);
}

}  // namespace
}  // namespace kestro
