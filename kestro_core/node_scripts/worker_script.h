// First-boot script of a worker node (EC2 user data, run once as root by cloud-init on Ubuntu 24.04):
// host preparation, containerd and Kubernetes v1.32, the LVM data disk for the container runtime, the
// shared directory, the cluster's SSH public keys, the cluster join, the node services, optional Kata
// Containers, and on machines with an NVIDIA device the GPU driver, fabric manager and container
// toolkit followed by a reboot.
//
// The script stops with exit status 1 (shared directory not mounted), 2 (cluster keys absent), 3 (data
// disk not mounted) or 4 (no join command, or the join failing), each after 360 s. Downloaded Kata
// archives and fabric manager packages are installed only when their SHA-256 matches the checksum
// pinned here or, when none is pinned, the one the project publishes; a mismatch deletes the download
// and skips that step.
//
// The builder is a pure text function (no cloud, no local state) and cannot fail. Thread-safe.
#pragma once

#include <string>

namespace kestro {

struct WorkerScriptOptions {
  std::string efs_dns;          // DNS name of the stack's EFS file system
  std::string suffix;           // 9 characters a-z0-9; host name "worker-{suffix}"
  std::string stack_uid;        // stack id, also the bucket of the cluster scripts
  std::string region;           // the stack's region
  std::string init_start_time;  // ISO 8601 UTC time shared by every node of one creation
  bool kata_enabled = false;    // the worker group's Kata setting
  // Expected SHA-256 (hex) of the Kata Containers 3.19.0 archives. Empty: the script takes the digest
  // that the release publishes for the archive (GitHub release asset digest).
  std::string kata_sha256_amd64;
  std::string kata_sha256_arm64;
  // Expected SHA-256 (hex) of the fabric manager package. Empty: the script takes the SHA256 field of
  // the package in the CUDA repository's package index.
  std::string fabric_manager_sha256;
};

// The script text, starting with "#!/bin/bash" and ending with a newline. With Kata and typical values
// it stays below EC2's 16 KB user-data limit.
std::string create_worker_init_script(const WorkerScriptOptions& options);

}  // namespace kestro
