// First-boot scripts (EC2 user data, run once as root by cloud-init on Ubuntu 24.04) of a stack's edge
// nodes: the NAT instances, which give the private subnets their way out by source NAT, and the jump
// server of a high-availability stack, the SSH entry that knows the masters by name.
//
// The builders are pure text functions: no cloud, no local state. Each returns the whole script,
// starting with "#!/bin/bash" and ending with a newline; they cannot fail. Every value reaches the
// script as a single-quoted shell word (or the quoting of the file it lands in), so any text, the
// operator's key included, arrives as literal text. Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestro {

// One pair per master, in launch order: (private IPv4 address, host name "master-{suffix}").
using MasterHostList = std::vector<std::pair<std::string, std::string>>;

// The NAT script: host name "natss-{nat_suffix}", iptables, IPv4 forwarding in /etc/sysctl.conf, the
// SNAT rule for the VPC range saved to /etc/iptables/rules.v4 and restored at boot by
// iptables-restore.service.
std::string create_nat_init_script(std::string_view nat_suffix);

// The jump-server script: host name "jumpserver-{7 random characters}" (drawn here, so two calls give
// different scripts), the operator's key as the only line of ubuntu's authorized_keys, password and TCP
// forwarding in the SSH daemon, the cluster's ubuntu private key and the first-master marker copied
// from the shared directory (waiting up to 360 s for the first master; exit status 1 after that), and
// one /etc/hosts line per master. `master_hostnames.size()` is the stack's number of masters: the
// shared private key is deleted once every joining master and the jump server have copied it.
std::string create_jumpserver_init_script(std::string_view ssh_public_key, std::string_view efs_dns,
                                          const MasterHostList& master_hostnames);

}  // namespace kestro
