/*
 * Generates the shell steps that download a node's Python service scripts from the stack's S3
 * bucket and install them as systemd units. Each ServiceUnit constant describes one unit.
 * service_unit_text renders it, write_service_unit wraps the text in a here-document, and
 * enable_now enables and starts it. master_services and worker_services download their own object
 * list, write their units and enable some of them. The steps call the shell function log, which
 * must already be defined in the script.
 */
#include "kestro_core/node_scripts/node_services.h"

#include <array>
#include <utility>
#include <vector>

#include "kestro_core/node_scripts/script_text.h"

namespace kestro::node_scripts {
namespace {

using ObjectList = std::vector<std::pair<std::string_view, std::string_view>>;

// Object key under the bucket -> local path, in download order.
const ObjectList& master_objects() {
  // A function-local static, built once on first call. C++ makes that first initialization
  // thread-safe, and later calls return the same list.
  static const ObjectList objects = {
      {"scripts/demo_deepseek.py", "/etc/kestro/examples/demo_deepseek.py"},
      {"scripts/cluster_autoscaler.py", "/etc/kestro/scripts/cluster_autoscaler.py"},
      {"scripts/cluster_node_cleaner.py", "/etc/kestro/scripts/cluster_node_cleaner.py"},
      {"scripts/cluster_node_scanner.py", "/etc/kestro/scripts/cluster_node_scanner.py"},
      {"scripts/event_monitor.py", "/etc/kestro/scripts/event_monitor.py"},
      {"scripts/log_cleaner.py", "/etc/kestro/scripts/log_cleaner.py"},
      {"scripts/kestro_service_daemon.py", "/etc/kestro/scripts/kestro_service_daemon.py"},
  };
  return objects;
}

// log_cleaner.py is in both lists, so masters and workers each run the log cleaner.
const ObjectList& worker_objects() {
  static const ObjectList objects = {
      {"scripts/spot_detector.py", "/etc/kestro/scripts/spot_detector.py"},
      {"scripts/volume_scanner.py", "/etc/kestro/scripts/volume_scanner.py"},
      {"scripts/log_cleaner.py", "/etc/kestro/scripts/log_cleaner.py"},
  };
  return objects;
}

// Restarts always and requires no other unit. The node cleaner, auto scaler and event monitor
// below require it.
constexpr ServiceUnit kServiceDaemon = {"kestro-service-daemon.service",
                                        "Kestro Service Daemon",
                                        "network.target",
                                        "",
                                        "",
                                        "kestro_service_daemon.py",
                                        "always",
                                        "append:/var/log/kestro-service-daemon.log"};
// Requires= on the service daemon means stopping the daemon also stops this unit.
// Restart=on-failure leaves a clean exit stopped.
constexpr ServiceUnit kNodeCleaner = {"kestro-node-cleaner.service",
                                      "Kestro Cluster Node Cleaner",
                                      "kestro-service-daemon.service",
                                      "kestro-service-daemon.service",
                                      "",
                                      "cluster_node_cleaner.py",
                                      "on-failure",
                                      "append:/var/log/kestro-node-cleaner.log"};
constexpr ServiceUnit kAutoScaler = {"kestro-auto-scaler.service",
                                     "Kestro Cluster AutoScaler",
                                     "kestro-service-daemon.service",
                                     "kestro-service-daemon.service",
                                     "",
                                     "cluster_autoscaler.py",
                                     "on-failure",
                                     "append:/var/log/kestro-auto-scaler.log"};
constexpr ServiceUnit kEventMonitor = {"kestro-event-monitor.service",
                                       "Kestro Resource Event Monitor",
                                       "kestro-service-daemon.service",
                                       "kestro-service-daemon.service",
                                       "",
                                       "event_monitor.py",
                                       "on-failure",
                                       "append:/var/log/kestro-event-monitor.log"};
// The only unit with an Environment= line. It gives the script KUBECONFIG pointing at the admin
// config written by kubeadm init.
constexpr ServiceUnit kNodeScanner = {"kestro-node-scanner.service",
                                      "Kestro Cluster Node Scanner",
                                      "network.target",
                                      "",
                                      "KUBECONFIG=/etc/kubernetes/admin.conf",
                                      "cluster_node_scanner.py",
                                      "always",
                                      "append:/var/log/kestro-node-scanner.log"};
// Ordered only after local-fs.target, not the network. Its output uses file: where the other units
// use append:.
constexpr ServiceUnit kLogCleaner = {"kestro-log-cleaner.service",
                                     "Kestro Log Cleaner",
                                     "local-fs.target",
                                     "",
                                     "",
                                     "log_cleaner.py",
                                     "always",
                                     "file:/var/log/kestro-log-cleaner.log"};
// Used only by worker_services.
constexpr ServiceUnit kVolumeScanner = {"kestro-volume-scanner.service",
                                        "Kestro Volume Scanner and Modifier",
                                        "network.target",
                                        "",
                                        "",
                                        "volume_scanner.py",
                                        "always",
                                        "append:/var/log/kestro-volume-scanner.log"};
// Used only by worker_services. It is written and enabled with no message of its own.
constexpr ServiceUnit kSpotDetector = {"kestro-spot-detector.service",
                                       "Kestro Spot Interruption Detector",
                                       "network.target",
                                       "",
                                       "",
                                       "spot_detector.py",
                                       "always",
                                       "append:/var/log/kestro-spot-detector.log"};

// enable --now both enables the unit at boot and starts it immediately.
std::string enable_now(std::string_view unit) { return "systemctl enable --now " + std::string(unit) + "\n"; }

}  // namespace

// Empty required and environment fields leave out their lines. For kLogCleaner the text runs:
// [Unit], Description=Kestro Log Cleaner, After=local-fs.target, a blank line, [Service],
// ExecStart=/usr/bin/python3 -u /etc/kestro/scripts/log_cleaner.py, Restart=always, RestartSec=5,
// then both output lines. python3 -u keeps output unbuffered, so log lines reach the file as they
// are printed.
std::string service_unit_text(const ServiceUnit& unit) {
  std::string text =
      "[Unit]\nDescription=" + std::string(unit.description) + "\nAfter=" + std::string(unit.after) + "\n";
  if (!unit.required.empty()) text += "Requires=" + std::string(unit.required) + "\n";
  text += "\n[Service]\n";
  if (!unit.environment.empty()) text += "Environment=" + std::string(unit.environment) + "\n";
  text += "ExecStart=/usr/bin/python3 -u /etc/kestro/scripts/" + std::string(unit.script) + "\n";
  text += "Restart=" + std::string(unit.restart) + "\nRestartSec=5\n";
  text += "StandardOutput=" + std::string(unit.output) + "\nStandardError=" + std::string(unit.output) + "\n";
  return text + "\n[Install]\nWantedBy=multi-user.target\n";
}

// The quoted 'EOF' delimiter writes the unit text unexpanded. The text ends in a newline and has
// no line that is exactly EOF, so the here-document closes where intended.
std::string write_service_unit(const ServiceUnit& unit) {
  return "tee /etc/systemd/system/" + std::string(unit.name) + " > /dev/null <<'EOF'\n" +
         service_unit_text(unit) + "EOF\n";
}

// Any node value other than kMaster gets the worker list. Keys and paths are written between
// double quotes without escaping, which holds because every listed value is a fixed constant with
// no quote or backslash. The stack uid serves as the bucket name.
std::string download_cluster_scripts(ServiceNode node, std::string_view stack_uid, std::string_view region) {
  const ObjectList& objects = node == ServiceNode::kMaster ? master_objects() : worker_objects();
  // The values go in as Python string literals; the here-document is quoted, so the shell leaves
  // the file alone. An exception on the first failing download ends the script, as intended.
  std::string text = "cat > /etc/kestro/download_scripts.py <<'EOF'\nimport boto3\n";
  text += "s3 = boto3.client(\"s3\", region_name=" + json_string_literal(region) + ")\nfor key, path in [\n";
  for (const auto& [key, path] : objects) {
    text += "    (\"" + std::string(key) + "\", \"" + std::string(path) + "\"),\n";
  }
  text += "]:\n    s3.download_file(" + json_string_literal(stack_uid) + ", key, path)\nEOF\n";
  return text + "/usr/bin/python3 /etc/kestro/download_scripts.py\n";
}

// Six units are written, with one daemon-reload after the last, so systemd reads every new file
// before the enables. Only the daemon, node scanner and log cleaner are enabled here.
std::string master_services(std::string_view stack_uid, std::string_view region) {
  std::string text = download_cluster_scripts(ServiceNode::kMaster, stack_uid, region);
  // The link gives ubuntu the examples under its home directory.
  text += "ln -s /etc/kestro/examples /home/ubuntu/kestro-examples\n";
  text += "chmod +x /etc/kestro/examples/demo_deepseek.py\n";
  text += "log \"Creating Kestro core services.\"\n";
  // The size 6 must match the entries. A spare slot would hold a null pointer that the loop
  // dereferences.
  const std::array<std::pair<const ServiceUnit*, std::string_view>, 6> units = {{
      {&kServiceDaemon, "Kestro service daemon created."},
      {&kNodeCleaner, "Kestro node cleaner service created."},
      {&kAutoScaler, "Kestro cluster autoscaler service created."},
      {&kEventMonitor, "Kestro event monitor service created."},
      {&kNodeScanner, "Kestro node scanner service created."},
      {&kLogCleaner, "Kestro log cleaner service created."},
  }};
  for (const auto& [unit, message] : units) {
    text += write_service_unit(*unit) + "log \"" + std::string(message) + "\"\n";
  }
  // The node cleaner, auto scaler and event monitor are started and stopped by the service daemon.
  text += "systemctl daemon-reload\n";
  text += enable_now(kServiceDaemon.name) + enable_now(kNodeScanner.name) + enable_now(kLogCleaner.name);
  return text;
}

// Each unit is enabled right after it is written. The volume scanner's message goes to standard
// output through echo, not through log.
std::string worker_services(std::string_view stack_uid, std::string_view region) {
  std::string text = download_cluster_scripts(ServiceNode::kWorker, stack_uid, region);
  text += "log \"Creating Kestro core services on working nodes.\"\n";
  text += write_service_unit(kLogCleaner) + "log \"Kestro log cleaner service created.\"\n";
  text += enable_now(kLogCleaner.name);
  text +=
      write_service_unit(kVolumeScanner) + "echo \"Kestro volume scanner and modifier service created.\"\n";
  text += enable_now(kVolumeScanner.name);
  text += write_service_unit(kSpotDetector) + enable_now(kSpotDetector.name);
  return text;
}

}  // namespace kestro::node_scripts
