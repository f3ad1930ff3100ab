// The node services: how the master and worker first-boot scripts fetch the cluster scripts from the
// stack bucket ("scripts/" objects), write them as systemd units and start the ones the node runs
// itself. The returned text is a step of the master or worker script; it expects the `log` helper of
// wait_helpers() (script_fragments.h).
//
// All functions are pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace kestro::node_scripts {

// One service unit that runs a cluster script with the node's python3. Empty `required` and
// `environment` leave their keys out.
struct ServiceUnit {
  std::string_view name;         // "kestro-log-cleaner.service"
  std::string_view description;  // "Kestro Log Cleaner"
  std::string_view after;        // "local-fs.target"
  std::string_view required;     // "kestro-service-daemon.service" or empty
  std::string_view environment;  // "KUBECONFIG=/etc/kubernetes/admin.conf" or empty
  std::string_view script;       // file name under /etc/kestro/scripts/
  std::string_view restart;      // "always" or "on-failure"
  std::string_view output;       // "append:/var/log/..." or "file:/var/log/..."
};

// The unit file text, exactly as it lands in /etc/systemd/system/{name}.
std::string service_unit_text(const ServiceUnit& unit);

// The bash step that writes `unit` with tee.
std::string write_service_unit(const ServiceUnit& unit);

// The bash step that writes /etc/kestro/download_scripts.py (the bucket named `stack_uid` in
// `region`) for the objects of `node` and runs it with /usr/bin/python3.
enum class ServiceNode { kMaster, kWorker };
std::string download_cluster_scripts(ServiceNode node, std::string_view stack_uid, std::string_view region);

// The master's cluster scripts and its six units, three of them started.
std::string master_services(std::string_view stack_uid, std::string_view region);

// The worker's cluster scripts and its three units, all started.
std::string worker_services(std::string_view stack_uid, std::string_view region);

}  // namespace kestro::node_scripts
