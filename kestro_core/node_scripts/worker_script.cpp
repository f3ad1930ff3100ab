/*
 * Assembles the worker's user-data script by concatenating fragments in a fixed order that the
 * bash relies on. The wait helpers come before every use of wait_for and log, efs_dns is set
 * before the shared mount, and the runtime is installed, kept stopped, and restarted only after
 * the data disk is mounted. The cluster join runs before the node services start. checksum_ok is
 * defined before the Kata and GPU blocks that call it. Every option value enters the text through
 * shell_quote, efs_dns_variable or the JSON metadata writer.
 */
#include "kestro_core/node_scripts/worker_script.h"

#include <string_view>

#include "kestro_core/node_scripts/data_disk_script.h"
#include "kestro_core/node_scripts/node_services.h"
#include "kestro_core/node_scripts/script_fragments.h"
#include "kestro_core/node_scripts/script_text.h"

namespace kestro {
namespace {

using node_scripts::data_disk_setup;
using node_scripts::efs_dns_variable;
using node_scripts::fill_template;
using node_scripts::firewall_off;
using node_scripts::join_command_wait;
using node_scripts::kernel_settings;
using node_scripts::NodeRole;
using node_scripts::runtime_and_kubernetes_packages;
using node_scripts::script_head;
using node_scripts::shared_directory_mount;
using node_scripts::shell_quote;
using node_scripts::stack_metadata;
using node_scripts::swap_off;
using node_scripts::wait_helpers;
using node_scripts::worker_services;

// These directories have to exist before later steps write into them: the scripts directory for
// the downloaded cluster scripts, tmp for the Kata snippet, and both .ssh directories for the
// appended keys.
constexpr std::string_view kDirectories =
    "mkdir -p /etc/kestro/scripts /etc/kestro/tmp /home/ubuntu/.ssh /root/.ssh\n";

// The public keys are appended, so keys already present stay. Each data-disk attempt starts the
// auto-mount unit again and then looks in the mount table for /mounted-data, every 5 s. The join
// first waits for the command file to hold the join words, then sources it every 2 s until it
// succeeds, logging its output. Both join failures use exit status 4.
constexpr std::string_view kJoin = R"sh(df -TH
keys_published() { [ -f /mnt/shared/init/ubuntu-ssh.pub ] && [ -f /mnt/shared/init/root-ssh.pub ]; }
if ! wait_for 2 keys_published; then
  echo "Failed to add SSH key to user ubuntu in $max_wait_secs seconds."
  exit 2
fi
cat /mnt/shared/init/ubuntu-ssh.pub >> /home/ubuntu/.ssh/authorized_keys
cat /mnt/shared/init/root-ssh.pub >> /root/.ssh/authorized_keys
log "SSH key added to user ubuntu."
data_disk_mounted() {
  systemctl start kestro-auto-mount.service
  mount | grep -q "^/dev/.* /mounted-data "
}
if ! wait_for 5 data_disk_mounted; then
  echo "Failed to mount data disk in $max_wait_secs seconds."
  exit 3
fi
systemctl restart containerd
systemctl restart docker
log "Mounted data disk and restarted container runtime."
if ! {{join_wait}}; then
  echo "Failed to join kestro k8s cluster in $max_wait_secs seconds."
  exit 4
fi
log "Join command generated."
if ! wait_for 2 source /mnt/shared/init/.worker_join.cmd >> "$init_log" 2>&1; then
  echo "Failed to join kestro k8s cluster in $max_wait_secs seconds."
  exit 4
fi
log "kubernetes cluster joined."
)sh";

// crictl is pointed at containerd's socket for both images and runtime.
constexpr std::string_view kCrictl =
    R"sh(printf '%s\n' "runtime-endpoint: unix:///run/containerd/containerd.sock" "image-endpoint: unix:///run/containerd/containerd.sock" "timeout: 10" "debug: false" > /etc/crictl.yaml
)sh";

// A download is used only when its SHA-256 matches; anything else (mismatch, no checksum to compare
// with) deletes it.
constexpr std::string_view kChecksumHelper = R"sh(checksum_ok() {
  [ -n "$1" ] && echo "$1  $2" | sha256sum -c --status && return 0
  rm -f "$2"
  echo "[!] $2 failed its SHA-256 check. Skipped."
  return 1
}
)sh";

// An unknown architecture leaves kata_arch empty and skips the whole install. A checksum pinned in
// C++ wins; when it is empty, the digest comes from the release API. If that lookup fails too,
// kata_sum stays empty and checksum_ok deletes the archive. The config edit backs up the file,
// drops the privileged line within 10 lines after an existing kata runtime header, deletes every
// line containing "kata", and inserts the new block after the first runtimes header. The marker
// file named after the node is written only after a successful install.
constexpr std::string_view kKata = R"sh(kata_ver=3.19.0
machine=$(uname -m)
kata_arch=
case $machine in
  x86_64) kata_arch=amd64 ;;
  aarch64 | arm64) kata_arch=arm64 ;;
  *) echo "[!] Unkown/Unsupported CPU arch: $machine. Kata will not be installed." ;;
esac
if [ -n "$kata_arch" ]; then
  kata_pkg=kata-static-$kata_ver-$kata_arch.tar.xz
  curl -fsSL -o "/tmp/$kata_pkg" "https://github.com/kata-containers/kata-containers/releases/download/$kata_ver/$kata_pkg"
  declare -A kata_pinned=([amd64]={{amd64}} [arm64]={{arm64}})
  kata_sum=${kata_pinned[$kata_arch]}
  [ -n "$kata_sum" ] || kata_sum=$(curl -fsSL "https://api.github.com/repos/kata-containers/kata-containers/releases/tags/$kata_ver" |
    python3 -c 'import json, sys; print(next(a["digest"] for a in json.load(sys.stdin)["assets"] if a["name"] == sys.argv[1]).removeprefix("sha256:"))' "$kata_pkg" 2> /dev/null)
  if checksum_ok "$kata_sum" "/tmp/$kata_pkg"; then
    tar -xJf "/tmp/$kata_pkg" -C /
    ln -sf /opt/kata/bin/* /usr/local/bin/
    cp /etc/containerd/config.toml /etc/containerd/config.toml.kata.backup
    sed -i '/containerd\.runtimes\.kata\]/,+10 {/privileged_without_host_devices = true/d}' /etc/containerd/config.toml
    sed -i '/kata/d' /etc/containerd/config.toml
    cat > /etc/kestro/tmp/kata-runtime.toml <<'EOF'
        [plugins."io.containerd.grpc.v1.cri".containerd.runtimes.kata]
          runtime_type = "io.containerd.kata.v2"
          privileged_without_host_devices = true
          pod_annotations = ["io.katacontainers.*"]
          container_annotations = ["io.katacontainers.*"]

          [plugins."io.containerd.grpc.v1.cri".containerd.runtimes.kata.options]
            ConfigPath = "/opt/kata/share/defaults/kata-containers/configuration.toml"
EOF
    sed -i -e '0,/\[plugins\."io\.containerd\.grpc\.v1\.cri"\.containerd\.runtimes\]/{//r /etc/kestro/tmp/kata-runtime.toml' -e '}' /etc/containerd/config.toml
    systemctl restart containerd
    mkdir -p /mnt/shared/.run/kata-nodes
    touch /mnt/shared/.run/kata-nodes/{{node}}
  fi
fi
)sh";

// The node is marked in nvidia-nodes before installing anything. The fabric manager checksum is
// either pinned or read from Packages.gz, where awk's paragraph mode (RS=) finds the package's
// stanza and prints the word after "SHA256: ". A failed check skips only dpkg and the enable; the
// rest continues. containerd's default runtime is switched to nvidia after the toolkit writes its
// entry. The GPU branch ends in a reboot, and the other branch installs criu with tcp-established
// instead.
constexpr std::string_view kGpu = R"sh(if lspci | grep -q NVIDIA; then
  mkdir -p /mnt/shared/.run/nvidia-nodes
  touch /mnt/shared/.run/nvidia-nodes/{{node}}
  log "Installing NVIDIA Drivers ..."
  apt-get install -y ubuntu-drivers-common
  apt-get install -y nvidia-driver-565-server
  log "NVIDIA Drivers installed. Will reboot to load the driver."
  mkdir -p /opt/kestro/utils
  fm_pkg=nvidia-fabricmanager-565_565.57.01-1_amd64.deb
  cuda_repo=https://developer.download.nvidia.com/compute/cuda/repos/ubuntu2404/x86_64
  curl -fsSL -o "/opt/kestro/utils/$fm_pkg" "$cuda_repo/$fm_pkg"
  fm_sum={{fm_sum}}
  [ -n "$fm_sum" ] || fm_sum=$(curl -fsSL "$cuda_repo/Packages.gz" | gunzip |
    awk -v RS= -v pkg="$fm_pkg" '$0 ~ "Filename: (\\./)?" pkg "(\n|$)" {sub(/.*\nSHA256: /, ""); print $1; exit}')
  if checksum_ok "$fm_sum" "/opt/kestro/utils/$fm_pkg"; then
    dpkg -i "/opt/kestro/utils/$fm_pkg"
    systemctl enable nvidia-fabricmanager
  fi
  curl -fsSL https://nvidia.github.io/libnvidia-container/gpgkey | gpg --dearmor -o /usr/share/keyrings/nvidia-container-toolkit-keyring.gpg
  curl -fsSL https://nvidia.github.io/libnvidia-container/stable/deb/nvidia-container-toolkit.list |
    sed 's#deb https://#deb [signed-by=/usr/share/keyrings/nvidia-container-toolkit-keyring.gpg] https://#g' > /etc/apt/sources.list.d/nvidia-container-toolkit.list
  apt-get update -y
  apt-get install -y nvidia-container-toolkit nvidia-container-runtime
  nvidia-ctk runtime configure --runtime=docker
  cp /etc/containerd/config.toml /etc/containerd/config.toml.bak
  nvidia-ctk runtime configure --runtime=containerd
  sed -i 's/default_runtime_name = "runc"/default_runtime_name = "nvidia"/' /etc/containerd/config.toml
  log "NVIDIA instance configured."
  apt-get install -y python3-pip
  pip install kubernetes --break-system-packages
  log "Python kubernetes SDK installed. Initialization finished and reboot now."
  reboot
else
  log "NVIDIA GPU not found. Skip driver installation."
  apt-get install -y python3-pip software-properties-common
  add-apt-repository -y ppa:criu/ppa
  apt-get install -y criu
  mkdir -p /etc/criu
  echo tcp-established > /etc/criu/runc.conf
  pip install kubernetes --break-system-packages
  log "Python kubernetes SDK installed. Initialization finished."
fi
)sh";

}  // namespace

std::string create_worker_init_script(const WorkerScriptOptions& options) {
  // Example: suffix "a1b2c3d4e" gives host name "worker-a1b2c3d4e", which is used both for
  // hostnamectl and for the Kata and NVIDIA marker files.
  const std::string node_name = "worker-" + options.suffix;
  std::string text = script_head(node_name) + firewall_off() + swap_off();
  text += wait_helpers() + efs_dns_variable(options.efs_dns) + std::string(kDirectories);
  text += runtime_and_kubernetes_packages(NodeRole::kWorker) + kernel_settings();
  text += data_disk_setup() + shared_directory_mount();
  // The join wait is inserted as an unterminated command because kJoin wraps it in `if ! ...;
  // then`.
  text += fill_template(kJoin, {{"join_wait", join_command_wait(".worker_join.cmd")}});
  text += stack_metadata(options.stack_uid, options.region, options.init_start_time);
  text += worker_services(options.stack_uid, options.region) + std::string(kCrictl) +
          std::string(kChecksumHelper);
  // Kata is added only when the worker group asks for it. Empty pinned checksums become '' in the
  // text, which makes the script fetch the published digest.
  if (options.kata_enabled) {
    text += fill_template(kKata, {{"amd64", shell_quote(options.kata_sha256_amd64)},
                                  {"arm64", shell_quote(options.kata_sha256_arm64)},
                                  {"node", shell_quote(node_name)}});
  }
  // The GPU block is always appended; whether it installs drivers is decided at boot by lspci.
  text += fill_template(
      kGpu, {{"node", shell_quote(node_name)}, {"fm_sum", shell_quote(options.fabric_manager_sha256)}});
  return text;
}

}  // namespace kestro
