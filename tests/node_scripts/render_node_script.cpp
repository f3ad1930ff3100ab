// Writes one first-boot script to standard output, for the sandbox tests and for trying a script by
// hand. Input on standard input: one JSON object with "kind" ("nat", "jumpserver", "master" or
// "worker") and the builder's inputs under their own names, for example
//   {"kind": "worker", "efs_dns": "fs-1.efs.us-east-1.amazonaws.com", "suffix": "abcdefghi",
//    "stack_uid": "k8s-abcdefghijklm", "region": "us-east-1",
//    "init_start_time": "2025-01-01T00:00:00.000001+00:00", "kata_enabled": true}
// "master_hostnames" is a list of [address, host name] pairs. Exit status 2 on bad input.
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "kestro_core/node_scripts/edge_node_scripts.h"
#include "kestro_core/node_scripts/master_script.h"
#include "kestro_core/node_scripts/worker_script.h"

namespace {

using Json = nlohmann::json;

std::string text(const Json& input, const char* name) { return input.value(name, std::string()); }

std::string render(const Json& input) {
  const std::string kind = text(input, "kind");
  if (kind == "nat") return kestro::create_nat_init_script(text(input, "nat_suffix"));
  if (kind == "jumpserver") {
    kestro::MasterHostList hosts;
    for (const Json& pair : input.value("master_hostnames", Json::array())) {
      hosts.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    }
    return kestro::create_jumpserver_init_script(text(input, "ssh_public_key"), text(input, "efs_dns"),
                                                 hosts);
  }
  if (kind == "master") {
    kestro::MasterScriptOptions options;
    options.master_suffix = text(input, "master_suffix");
    options.ssh_public_key = text(input, "ssh_public_key");
    options.stack_uid = text(input, "stack_uid");
    options.region = text(input, "region");
    options.efs_dns = text(input, "efs_dns");
    options.internal_lb_dns = text(input, "internal_lb_dns");
    options.init_start_time = text(input, "init_start_time");
    options.cni_name = text(input, "cni_name");
    options.master_count = input.value("master_count", options.master_count);
    return kestro::create_master_init_script(options);
  }
  if (kind == "worker") {
    kestro::WorkerScriptOptions options;
    options.efs_dns = text(input, "efs_dns");
    options.suffix = text(input, "suffix");
    options.stack_uid = text(input, "stack_uid");
    options.region = text(input, "region");
    options.init_start_time = text(input, "init_start_time");
    options.kata_enabled = input.value("kata_enabled", false);
    options.kata_sha256_amd64 = text(input, "kata_sha256_amd64");
    options.kata_sha256_arm64 = text(input, "kata_sha256_arm64");
    options.fabric_manager_sha256 = text(input, "fabric_manager_sha256");
    return kestro::create_worker_init_script(options);
  }
  throw std::invalid_argument("unknown kind: " + kind);
}

}  // namespace

int main() {
  try {
    const std::string request(std::istreambuf_iterator<char>(std::cin), {});
    const Json input = Json::parse(request);
    std::cout << render(input);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "render_node_script: " << error.what() << "\n";
    return 2;
  }
}
