/*
 * Builds the control-plane first-boot script by concatenating fragments in a fixed order: host
 * preparation and packages, the shared-directory mount and directories, control_plane's cluster
 * creation or join, then user tooling, node services and the GPU operator installer. control_plane
 * fills {{name}} placeholders with fill_template. For high availability it first fills and indents
 * the first-master body, then places it inside the high-availability template. The fragments call
 * log, wait_for, $init_log and $max_wait_secs, none of which this file defines. They also call
 * publish and publish_join, which kPublishHelpers defines ahead of control_plane's text.
 */
#include "kestro_core/node_scripts/master_script.h"

#include <string>
#include <string_view>
#include <vector>

#include "kestro_core/node_scripts/node_services.h"
#include "kestro_core/node_scripts/script_fragments.h"
#include "kestro_core/node_scripts/script_text.h"

namespace kestro {
namespace {

using node_scripts::efs_dns_variable;
using node_scripts::fill_template;
using node_scripts::firewall_off;
using node_scripts::kernel_settings;
using node_scripts::master_services;
using node_scripts::NodeRole;
using node_scripts::operator_key_to_authorized_keys;
using node_scripts::runtime_and_kubernetes_packages;
using node_scripts::script_head;
using node_scripts::shared_directory_mount;
using node_scripts::shell_quote;
using node_scripts::sshd_settings;
using node_scripts::stack_metadata;
using node_scripts::swap_off;
using node_scripts::wait_helpers;

// A pod range for kubeadm init --pod-network-cidr paired with the CNI install commands. The
// commands run after kAdminConf has exported KUBECONFIG, so kubectl reaches the new cluster.
struct CniChoice {
  std::string_view pod_cidr;
  std::string_view install_steps;
};

// Creates the operator CRDs and the operator before the custom resources, which need those
// definitions. The resources are downloaded into /etc/kestro/tmp, which kDirectories creates
// earlier in the script.
constexpr CniChoice kCalico = {
    "192.168.0.0/16", R"sh(calico_url=https://raw.githubusercontent.com/projectcalico/calico/v3.30.2/manifests
kubectl create -f $calico_url/operator-crds.yaml
kubectl create -f $calico_url/tigera-operator.yaml
curl -fsSL $calico_url/custom-resources.yaml -o /etc/kestro/tmp/kube-calico.yaml
kubectl create -f /etc/kestro/tmp/kube-calico.yaml
)sh"};

// Taken for every cni_name other than exactly "calico". The manifest comes from the latest
// release, so the flannel version is whatever is current at boot.
constexpr CniChoice kFlannel = {
    "10.244.0.0/16",
    R"sh(curl -fsSL https://github.com/flannel-io/flannel/releases/latest/download/kube-flannel.yml -o /etc/kestro/tmp/kube-flannel.yml
kubectl apply -f /etc/kestro/tmp/kube-flannel.yml
)sh"};

// Key files and join commands reach the shared directory under a temporary name and are renamed into
// place, so a node polling for a file never reads it half written.
constexpr std::string_view kPublishHelpers =
    R"sh(publish() { cp "/etc/kestro/$1" "/mnt/shared/init/.$1.part" && mv "/mnt/shared/init/.$1.part" "/mnt/shared/init/$1"; }
publish_join() {
  local file=/mnt/shared/init/$1
  shift
  kubeadm token create "$@" --ttl 0 --print-join-command > "$file.part" && mv "$file.part" "$file"
}
)sh";

// Must come before operator_key_to_authorized_keys and kKeyPairs, which append to authorized_keys
// files in these directories.
constexpr std::string_view kSshDirectories = R"sh(mkdir -p /home/ubuntu/.ssh /root/.ssh
)sh";

// Placed after shared_directory_mount. /mnt/shared/init must exist before publish copies into it,
// and /etc/kestro/tmp before the CNI downloads. Mode 600 on .run removes the execute bit, so users
// other than root cannot enter it or its node subdirectories.
constexpr std::string_view kDirectories =
    R"sh(mkdir -p /etc/kestro/autoscaling /etc/kestro/examples /etc/kestro/scripts /etc/kestro/tmp
mkdir -p /mnt/shared/init /mnt/shared/.run
chmod 600 /mnt/shared/.run
mkdir -p /mnt/shared/.run/kata-nodes /mnt/shared/.run/nvidia-nodes
)sh";

// Two passphrase-less RSA pairs. Each public half is authorized for its own user, so any node
// holding ubuntu-ssh or root-ssh can log in as that user.
constexpr std::string_view kKeyPairs = R"sh(ssh-keygen -t rsa -N '' -f /etc/kestro/ubuntu-ssh -q
ssh-keygen -t rsa -N '' -f /etc/kestro/root-ssh -q
cat /etc/kestro/ubuntu-ssh.pub >> /home/ubuntu/.ssh/authorized_keys
cat /etc/kestro/root-ssh.pub >> /root/.ssh/authorized_keys
)sh";

// Both templates place this after their publish lines, so root-ssh is copied to the shared
// directory, when published, before it moves to /root/.ssh. ubuntu-ssh stays in /etc/kestro, owned
// by ubuntu, where the kestro-ssh alias points.
constexpr std::string_view kKeepPrivateKeys = R"sh(mv /etc/kestro/root-ssh /root/.ssh/
chown ubuntu:ubuntu /etc/kestro/ubuntu-ssh
)sh";

// The export makes the following kubectl calls, including the CNI steps, use the admin config.
// chattr +i marks the shared copy immutable, so it cannot be changed or deleted until the flag is
// cleared.
constexpr std::string_view kAdminConf = R"sh(export KUBECONFIG=/etc/kubernetes/admin.conf
cp /etc/kubernetes/admin.conf /mnt/shared/init/.admin.conf
chattr +i /mnt/shared/init/.admin.conf
)sh";

constexpr std::string_view kWorkerJoin =
    "publish_join .worker_join.cmd --description 'RISKY!-permenant-token-for-worker-join'\n";

// With one master only the public keys are published, so no other node copies a private key. Keys,
// publish, keep, init, admin, CNI and worker join run in this order.
constexpr std::string_view kSingleMaster = R"sh({{keys}}publish ubuntu-ssh.pub
publish root-ssh.pub
{{keep}}kubeadm init --pod-network-cidr={{cidr}} >> "$init_log" 2>&1
{{admin}}{{cni}}{{worker_join}})sh";

// After the CNI is installed, the upload-certs phase runs again and its last output line becomes
// the certificate key. That key goes into the master join command, so joining masters can fetch
// the control-plane certificates. The worker join command is published before the master join
// command.
constexpr std::string_view kFirstMaster =
    R"sh({{keys}}{{publish}}{{keep}}kubeadm init --control-plane-endpoint {{endpoint}} --upload-certs --pod-network-cidr={{cidr}} >> "$init_log" 2>&1
{{admin}}{{cni}}cert_key=$(kubeadm init phase upload-certs --upload-certs 2> /dev/null | tail -n 1)
{{worker_join}}publish_join .master_join.cmd --description 'RISKY!-permenanttoken-for-master-join' --certificate-key "$cert_key"
)sh";

// The no-clobber create of the marker is the first-master decision: O_EXCL is atomic on NFS v4, so
// exactly one master gets through, however close together they try.
constexpr std::string_view kHighAvailability =
    R"sh({{record}}if (set -C; echo {{suffix}} > /mnt/shared/init/master_inited.ini) 2> /dev/null; then
{{first_master}}else
  if {{join_wait}}; then
    log "Join command generated."
  else
    log "Failed to wait for master join command in $max_wait_secs seconds."
    exit 2
  fi
  if wait_for 2 source /mnt/shared/init/.master_join.cmd >> "$init_log" 2>&1; then
    log "Kubernetes cluster joined."
  else
    log "Failed to join the cluster  in $max_wait_secs seconds."
    exit 3
  fi
  cat /mnt/shared/init/ubuntu-ssh.pub >> /home/ubuntu/.ssh/authorized_keys
  cat /mnt/shared/init/root-ssh.pub >> /root/.ssh/authorized_keys
  cp /mnt/shared/init/ubuntu-ssh /etc/kestro/ && record_key_copy ubuntu {{suffix}} {{ubuntu_copies}}
  cp /mnt/shared/init/root-ssh /root/.ssh/ && record_key_copy root {{suffix}} {{root_copies}}
  chown ubuntu:ubuntu /etc/kestro/ubuntu-ssh
fi
)sh";

// Gives ubuntu and root their own copy of the admin kubeconfig. The \$ makes .bashrc receive the
// literal text $PATH, so PATH is expanded at each login rather than now. pip runs twice: once for
// root, and once as ubuntu with -H so the package lands in ubuntu's home.
constexpr std::string_view kUsersAndTools = R"sh(mkdir -p /home/ubuntu/.kube
cp /etc/kubernetes/admin.conf /home/ubuntu/.kube/config
chown -R ubuntu:ubuntu /home/ubuntu/.kube
mkdir -p /root/.kube
cp /etc/kubernetes/admin.conf /root/.kube/config
apt-get install -y git-lfs
git lfs install
mkdir -p /home/ubuntu/.local/bin
chown -R ubuntu:ubuntu /home/ubuntu/.local
echo "export PATH=/home/ubuntu/.local/bin:\$PATH" >> /home/ubuntu/.bashrc
echo "source <(kubectl completion bash)" >> /home/ubuntu/.bashrc
apt-get install -y python3-pip
pip install kubernetes --break-system-packages
sudo -Hu ubuntu pip install kubernetes --break-system-packages
echo "alias kestro-ssh='ssh -i /etc/kestro/ubuntu-ssh'" >> /home/ubuntu/.bashrc
echo "alias kestro-nodes='kubectl get nodes -A -o wide'" >> /home/ubuntu/.bashrc
)sh";

// Only writes and marks executable the installer; nothing here runs it. The installer tries the
// nvidia repo, then nvidia-gpu-operator, with driver and toolkit disabled. It exits 0 on the first
// success and 1 if both fail. As the last fragment, its log line marks the end of master setup.
constexpr std::string_view kGpuOperatorInstaller = R"sh(snap install helm --classic
cat > /etc/kestro/scripts/helm_install_gpu_operator.sh <<'EOF'
#!/bin/bash
helm repo add nvidia https://helm.ngc.nvidia.com/nvidia
helm repo add nvidia-gpu-operator https://nvidia.github.io/gpu-operator
helm repo update
install_from() {
  helm install --wait gpu-operator -n gpu-operator --create-namespace "$1/gpu-operator" \
    --set driver.enabled=false --set toolkit.enabled=false
}
if install_from nvidia; then
  echo "NVIDIA gpu operator installed from nvidia repo."
  exit 0
fi
echo "Failed to install gpu operator from nvidia repo. Trying nvidia-gpu-operator repo instead."
if install_from nvidia-gpu-operator; then
  echo "NVIDIA gpu operator installed from nvidia-gpu-operator repo."
  exit 0
fi
echo "WARN: Failed to install nvidia gpu operator!"
exit 1
EOF
chmod +x /etc/kestro/scripts/helm_install_gpu_operator.sh
log "Master node initialization done."
)sh";

// Returns the cluster step. With an empty internal_lb_dns it is the single-master template,
// otherwise the high-availability template with the first-master body nested in it.
std::string control_plane(const MasterScriptOptions& options) {
  // Exact comparison: "Calico" or "" selects flannel.
  const CniChoice& cni = options.cni_name == "calico" ? kCalico : kFlannel;
  // Placeholders shared by every template. A name a template lacks is simply not used by it.
  std::vector<node_scripts::Fill> fills = {
      {"keys", std::string(kKeyPairs)},        {"keep", std::string(kKeepPrivateKeys)},
      {"cidr", std::string(cni.pod_cidr)},     {"admin", std::string(kAdminConf)},
      {"cni", std::string(cni.install_steps)}, {"worker_join", std::string(kWorkerJoin)},
  };
  // The high-availability fills below are never built for a single master, so master_count is not
  // read.
  if (options.internal_lb_dns.empty()) return fill_template(kSingleMaster, fills);

  // Every master but the first copies both private keys; the jump server copies ubuntu-ssh too.
  const int joining_masters = options.master_count > 1 ? options.master_count - 1 : 0;
  // ubuntu-ssh is always published with high availability, because the jump server copies it even
  // when there is no joining master.
  std::string publish = "publish ubuntu-ssh.pub\npublish root-ssh.pub\npublish ubuntu-ssh\n";
  // Without a joining master nobody would copy root-ssh, so it never leaves this node.
  if (joining_masters > 0) publish += "publish root-ssh\n";
  // Copy counts, worked: master_count 3 gives 2 joining masters, ubuntu_copies 3 and root_copies
  // 2. master_count 1, 0 or negative gives 0 joining masters, ubuntu_copies 1 (the jump server
  // alone) and root_copies 0, with root-ssh unpublished.
  fills.insert(fills.end(), {
                                {"record", node_scripts::record_key_copy_function()},
                                {"suffix", shell_quote(options.master_suffix)},
                                {"publish", publish},
                                {"endpoint", shell_quote(options.internal_lb_dns + ":6443")},
                                {"join_wait", node_scripts::join_command_wait(".master_join.cmd")},
                                {"ubuntu_copies", std::to_string(joining_masters + 1)},
                                {"root_copies", std::to_string(joining_masters)},
                            });
  // Must come after the other fills, since kFirstMaster is filled from them. The two-space indent
  // seats its lines inside the if branch of kHighAvailability.
  fills.emplace_back("first_master", node_scripts::indent_lines(fill_template(kFirstMaster, fills), "  "));
  return fill_template(kHighAvailability, fills);
}

}  // namespace

// The fragment order is what makes the later steps work. The shared mount comes before
// kDirectories, kPublishHelpers before control_plane, and control_plane, which writes admin.conf,
// before kUsersAndTools and master_services, which use it.
std::string create_master_init_script(const MasterScriptOptions& options) {
  std::string text = script_head("master-" + options.master_suffix);
  text += wait_helpers() + efs_dns_variable(options.efs_dns);
  text += std::string(kSshDirectories) + operator_key_to_authorized_keys(options.ssh_public_key, true);
  text += sshd_settings(false) + firewall_off() + swap_off();
  text += runtime_and_kubernetes_packages(NodeRole::kMaster);
  text += shared_directory_mount() + kernel_settings();
  text +=
      std::string(kDirectories) + stack_metadata(options.stack_uid, options.region, options.init_start_time);
  text += std::string(kPublishHelpers) + control_plane(options);
  text += std::string(kUsersAndTools) + master_services(options.stack_uid, options.region);
  text += kGpuOperatorInstaller;
  return text;
}

}  // namespace kestro
