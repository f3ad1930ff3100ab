/*
 * Builds the bash pieces shared by the first-boot scripts as plain strings that the node builders
 * concatenate in their own order. Outside values reach the text only through shell_quote or JSON
 * escaping, and fill_template puts them or fixed constants into the fixed texts. Several pieces
 * depend on earlier ones having run: shared_directory_mount needs wait_for, log and max_wait_secs
 * from wait_helpers and efs_dns from efs_dns_variable, and the join wait and record_key_copy read
 * files under the mounted shared directory.
 */
#include "kestro_core/node_scripts/script_fragments.h"

#include <nlohmann/json.hpp>

#include "kestro_core/node_scripts/script_text.h"

namespace kestro::node_scripts {

// The host name is passed as one single-quoted word, so hostnamectl gets it literally whatever
// characters it holds.
std::string script_head(std::string_view host_name) {
  return fill_template("#!/bin/bash\nhostnamectl set-hostname {{host}}\n",
                       {{"host", shell_quote(host_name)}});
}

// Each failed attempt checks the budget before sleeping. With STEP 2 and 360 s that gives tries at
// 0, 2, …, 360 (181 in all) before `return 1`, and with STEP 5 it gives 73 tries. `log` writes
// only its first argument. `init_log` is assigned without quotes, which works because the path
// constant holds no blanks.
std::string wait_helpers() {
  // The wait keeps trying until the budget is spent, so the last attempt happens at max_wait_secs.
  return fill_template(R"sh(init_log={{log}}
log() { echo "$1" >> "$init_log"; }
max_wait_secs=360
wait_for() {
  local step=$1 waited=0
  shift
  until "$@"; do
    [ "$waited" -ge "$max_wait_secs" ] && return 1
    sleep "$step"
    waited=$((waited + step))
  done
}
)sh",
                       {{"log", std::string(INIT_LOG_PATH)}});
}

std::string operator_key_to_authorized_keys(std::string_view key, bool append) {
  // A key that already ends with a line break is printed as it is, so the file never gets an empty
  // line. Any other key, the empty key included, gets one line break added: "ssh-ed25519 AAA x" is
  // written as "ssh-ed25519 AAA x\n".
  const bool has_line_break = !key.empty() && key.back() == '\n';
  return std::string(has_line_break ? "printf %s " : "printf '%s\\n' ") + shell_quote(key) +
         (append ? " >> " : " > ") + "/home/ubuntu/.ssh/authorized_keys\n";
}

std::string efs_dns_variable(std::string_view efs_dns) { return "efs_dns=" + shell_quote(efs_dns) + "\n"; }

std::string sshd_settings(bool allow_tcp_forwarding) {
  // The backup is taken before either edit. The echo appends to the main file, and the sed
  // rewrites "no" to "yes" in every drop-in .conf file.
  std::string text = R"sh(cp /etc/ssh/sshd_config /etc/ssh/sshd_config.bak
echo "PasswordAuthentication yes" >> /etc/ssh/sshd_config
sed -i 's/PasswordAuthentication no/PasswordAuthentication yes/g' /etc/ssh/sshd_config.d/*.conf
)sh";
  if (allow_tcp_forwarding) text += "echo \"AllowTcpForwarding yes\" >> /etc/ssh/sshd_config\n";
  // The restart comes last, so all the edits above take effect together.
  return text + "systemctl restart ssh\n";
}

// stop ends the running service, disable removes it from boot, and mask stops other units from
// starting it.
std::string firewall_off() { return "systemctl stop ufw\nsystemctl disable ufw\nsystemctl mask ufw\n"; }

// The sed puts '#' before every fstab line containing " swap ", so swap stays off after a reboot.
// swapoff -a covers the current boot.
std::string swap_off() { return "sed -i '/ swap / s/^/#/' /etc/fstab\nswapoff -a\n"; }

std::string runtime_and_kubernetes_packages(NodeRole role) {
  const bool master = role == NodeRole::kMaster;
  std::string text = "apt-get update -y\n";
  // A worker stops docker and containerd right after installing them; the worker script restarts
  // them only once its data disk is mounted.
  text += master ? "apt-get install -y wget docker.io containerd at\nsystemctl restart docker\n"
                   "systemctl enable docker\n"
                 : "apt-get install -y wget docker.io containerd\nsystemctl stop containerd\n"
                   "systemctl stop docker\n";
  // `config default` regenerates the whole containerd config, and the sed then switches it to
  // systemd cgroups. Only the master restarts containerd here, so the new config is loaded at
  // once.
  text += R"sh(mkdir -p /etc/containerd
containerd config default > /etc/containerd/config.toml
sed -i 's/SystemdCgroup = false/SystemdCgroup = true/' /etc/containerd/config.toml
)sh";
  if (master) text += "systemctl restart containerd\nsystemctl enable containerd\n";
  // apt-mark hold keeps kubelet, kubeadm and kubectl at the installed version during later
  // upgrades.
  text += R"sh(apt-get install -y apt-transport-https ca-certificates curl gpg
install -d -m 755 /etc/apt/keyrings
k8s_repo=https://pkgs.k8s.io/core:/stable:/v1.32/deb
curl -fsSL $k8s_repo/Release.key | gpg --dearmor -o /etc/apt/keyrings/kubernetes-apt-keyring.gpg
echo "deb [signed-by=/etc/apt/keyrings/kubernetes-apt-keyring.gpg] $k8s_repo/ /" > /etc/apt/sources.list.d/kubernetes.list
apt-get update -y
apt-get install -y kubelet kubeadm kubectl
apt-mark hold kubelet kubeadm kubectl
)sh";
  // Only workers get lvm2, which their data-disk setup needs.
  if (!master) text += "apt-get install -y lvm2\n";
  return text;
}

std::string kernel_settings() {
  // modprobe loads the module for this boot and modules-load.d loads it on later boots. sysctl -p
  // applies the appended settings at once.
  return R"sh(modprobe br_netfilter
echo br_netfilter >> /etc/modules-load.d/br_netfilter.conf
printf '%s\n' "net.bridge.bridge-nf-call-ip6tables = 1" "net.bridge.bridge-nf-call-iptables = 1" "net.ipv4.ip_forward = 1" >> /etc/sysctl.d/10-kestro-k8s.conf
sysctl -p /etc/sysctl.d/10-kestro-k8s.conf
)sh";
}

std::string shared_directory_mount() {
  // The mount is retried every 2 s. Exit 1 ends the whole first-boot script, not just this step.
  // The fstab line (with _netdev) is added only after a successful mount. $nfs_opts is used
  // without quotes, which is possible because the options string holds no blanks.
  return fill_template(R"sh(apt-get install -y nfs-common
mkdir -p /mnt/shared
nfs_opts={{opts}}
if ! wait_for 2 mount -t nfs4 -o $nfs_opts "$efs_dns:/" /mnt/shared; then
  echo "Failed to mount shared directory in $max_wait_secs seconds."
  exit 1
fi
echo "$efs_dns:/ /mnt/shared nfs4 $nfs_opts,_netdev 0 0" >> /etc/fstab
log "Mounted shared directory at /mnt/shared/."
)sh",
                       {{"opts", std::string(NFS_MOUNT_OPTIONS)}});
}

std::string stack_metadata(std::string_view stack_uid, std::string_view region,
                           std::string_view init_start_time) {
  // ordered_json keeps the keys in insertion order (stack_id, region, init_start). The replace
  // handler substitutes invalid UTF-8 instead of throwing, so the builder cannot fail on odd
  // input.
  nlohmann::ordered_json metadata;
  metadata["stack_id"] = std::string(stack_uid);
  metadata["region"] = std::string(region);
  metadata["init_start"] = std::string(init_start_time);
  // JSON escaping keeps the file valid JSON and turns line breaks into \n, so no value can end the
  // quoted here-document early.
  return "cat > /etc/kestro/stack_metadata.json <<'EOF'\n" +
         metadata.dump(4, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\nEOF\n";
}

std::string join_command_wait(std::string_view file) {
  // No trailing newline, because the text is placed inside `if ! ...; then`. In grep, -s keeps a
  // file that does not exist yet silent, and -w matches whole words only.
  return fill_template("wait_for 2 grep -qsw 'kubeadm join' {{dir}}/{{file}}",
                       {{"dir", std::string(SHARED_INIT_DIR)}, {"file", std::string(file)}});
}

std::string record_key_copy_function() {
  // The subshell opens the lock file on fd 9 and `flock 9` waits for the exclusive lock, which is
  // released when the subshell exits. Example: with COPIES 3, the third appended name deletes
  // {KEY}-ssh. A NAME recorded twice counts twice.
  return fill_template(R"sh(record_key_copy() {
  local copied={{dir}}/$1-key-copied.ini
  (
    flock 9
    echo "$2" >> "$copied"
    if [ "$(wc -l < "$copied")" -ge "$3" ]; then
      rm -f "{{dir}}/$1-ssh"
    fi
  ) 9>> {{dir}}/.key-copied.lock
}
)sh",
                       {{"dir", std::string(SHARED_INIT_DIR)}});
}

}  // namespace kestro::node_scripts
