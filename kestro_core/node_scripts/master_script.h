// First-boot script of a control-plane node (EC2 user data, run once as root by cloud-init on Ubuntu
// 24.04): host preparation, containerd and Kubernetes v1.32, the shared directory (EFS), creating the
// cluster or joining it, the handshake files in /mnt/shared/init/ and the node services.
//
// The builder is a pure text function (no cloud, no local state) and cannot fail. Thread-safe.
//
// Handshake between masters (high availability): the master whose no-clobber create of
// /mnt/shared/init/master_inited.ini succeeds is the first master; the create is atomic on NFS, so
// exactly one master wins even when all of them try at the same moment. The others wait up to 360 s
// for .master_join.cmd (exit status 2 after that) and retry the join for up to 360 s (exit status 3).
// The shared private keys are deleted by the last node that copies them: ubuntu-ssh after every
// joining master and the jump server, root-ssh after every joining master.
#pragma once

#include <string>

namespace kestro {

struct MasterScriptOptions {
  std::string master_suffix;    // 7 characters a-z0-9; host name "master-{suffix}"
  std::string ssh_public_key;   // the operator's key line, taken as literal text
  std::string stack_uid;        // stack id, also the bucket of the cluster scripts
  std::string region;           // the stack's region
  std::string efs_dns;          // DNS name of the stack's EFS file system
  std::string internal_lb_dns;  // internal load balancer; empty = single master, else high availability
  std::string init_start_time;  // ISO 8601 UTC time shared by every node of one creation
  std::string cni_name;         // "calico" selects Calico, anything else flannel
  // The number of masters of the stack (the masters launched together). Counts the copies of the
  // shared private keys; only read with high availability.
  int master_count = 3;
};

// The script text, starting with "#!/bin/bash" and ending with a newline.
std::string create_master_init_script(const MasterScriptOptions& options);

}  // namespace kestro
