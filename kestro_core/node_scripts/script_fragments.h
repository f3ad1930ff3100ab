// Pieces of bash text that more than one first-boot script uses: host preparation, the container
// runtime and Kubernetes packages, the shared-directory mount, the wait helper and the handshake-file
// helpers. The builders of the four node kinds put them together in their own order.
//
// Conventions every piece relies on (the builders establish them at the top of each script):
//   - outside values are held in shell variables assigned from single-quoted words (`efs_dns`);
//   - `init_log` names the init log, `log` appends one line to it;
//   - `wait_for STEP COMMAND...` retries COMMAND every STEP seconds and fails once `max_wait_secs`
//     have passed without success.
// All functions are pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace kestro::node_scripts {

// The options of every NFS mount of the shared directory (EFS).
inline constexpr std::string_view NFS_MOUNT_OPTIONS =
    "nfsvers=4.1,rsize=1048576,wsize=1048576,hard,timeo=600,retrans=2,noresvport";
inline constexpr std::string_view INIT_LOG_PATH = "/var/log/kestro-k8s-init.log";
inline constexpr std::string_view SHARED_INIT_DIR = "/mnt/shared/init";

// "#!/bin/bash" and the host name.
std::string script_head(std::string_view host_name);

// `init_log`, `log`, `max_wait_secs` and `wait_for`.
std::string wait_helpers();

// The bash command that writes `key` to ubuntu's authorized_keys as one line (a line break is added
// unless the key ends with one); `append` chooses >> over >.
std::string operator_key_to_authorized_keys(std::string_view key, bool append);

// `efs_dns` assigned from a quoted word.
std::string efs_dns_variable(std::string_view efs_dns);

// The SSH daemon accepts passwords (and TCP forwarding when asked); a backup of sshd_config is kept.
std::string sshd_settings(bool allow_tcp_forwarding);

// ufw stopped, disabled and masked.
std::string firewall_off();

// Swap lines of /etc/fstab commented out, swap turned off.
std::string swap_off();

// Docker, containerd (systemd cgroups) and the held Kubernetes v1.32 packages. A master installs `at`
// and restarts the runtime at once; a worker keeps docker and containerd stopped until its data disk
// is mounted.
enum class NodeRole { kMaster, kWorker };
std::string runtime_and_kubernetes_packages(NodeRole role);

// br_netfilter loaded and the bridge/forwarding sysctls set persistently.
std::string kernel_settings();

// nfs-common, the mount loop on /mnt/shared (exit status 1 after the full wait), the fstab line and the
// log line.
std::string shared_directory_mount();

// /etc/kestro/stack_metadata.json with stack_id, region and init_start, indented by four blanks.
std::string stack_metadata(std::string_view stack_uid, std::string_view region,
                           std::string_view init_start_time);

// `wait_for 2` on /mnt/shared/init/{file} holding the words "kubeadm join".
std::string join_command_wait(std::string_view file);

// The bash function `record_key_copy KEY NAME COPIES`: appends NAME to {KEY}-key-copied.ini under an
// exclusive lock and deletes the shared private key {KEY}-ssh once COPIES nodes have recorded their
// copy. Appends to one file from several NFS clients are not atomic, hence the lock.
std::string record_key_copy_function();

}  // namespace kestro::node_scripts
