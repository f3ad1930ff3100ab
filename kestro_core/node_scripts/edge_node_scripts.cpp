#include "kestro_core/node_scripts/edge_node_scripts.h"

#include "kestro_core/command/args.h"
#include "kestro_core/node_scripts/script_fragments.h"
#include "kestro_core/node_scripts/script_text.h"

namespace kestro {
namespace {

using node_scripts::efs_dns_variable;
using node_scripts::fill_template;
using node_scripts::firewall_off;
using node_scripts::NFS_MOUNT_OPTIONS;
using node_scripts::operator_key_to_authorized_keys;
using node_scripts::record_key_copy_function;
using node_scripts::script_head;
using node_scripts::shell_quote;
using node_scripts::sshd_settings;
using node_scripts::wait_helpers;

// Length of the jump server's own host-name suffix (the general resource suffix length).
constexpr std::size_t kJumpserverSuffixLength = 7;

// The outgoing interface is cut at '@' (veth-style names such as "ens5@if3"). The delete-then-append
// keeps exactly one forwarding line, at the end; a last line without a line break gets one first, so
// the append never lands on it.
constexpr std::string_view kNatBody = R"sh(apt-get update -y
apt-get install iptables -y
systemctl stop ufw
systemctl disable ufw
systemctl mask ufw
nat_if=$(ip route | awk '/default/ {print $5; exit}' | cut -d@ -f1)
nat_ip=$(ip -4 addr show "$nat_if" | grep -oP '(?<=inet\s)\d+(\.\d+){3}' | head -n 1)
sed -i '/net\.ipv4\.ip_forward/d' /etc/sysctl.conf
[ -n "$(tail -c 1 /etc/sysctl.conf)" ] && echo >> /etc/sysctl.conf
echo "net.ipv4.ip_forward=1" >> /etc/sysctl.conf
sysctl -p /etc/sysctl.conf
iptables -t nat -A POSTROUTING -o "$nat_if" -s 10.0.0.16/16 -j SNAT --to-source "$nat_ip"
mkdir -p /etc/iptables
iptables-save > /etc/iptables/rules.v4
echo -e "[Unit]\nDescription=Restore iptables rules\n" > /etc/systemd/system/iptables-restore.service
echo -e "[Service]\nType=oneshot\nExecStart=/sbin/iptables-restore /etc/iptables/rules.v4\nRemainAfterExit=true\n" >> /etc/systemd/system/iptables-restore.service
echo -e "[Install]\nWantedBy=multi-user.target" >> /etc/systemd/system/iptables-restore.service
systemctl enable iptables-restore
systemctl start iptables-restore
)sh";

// The mount is made once and kept while the loop waits for the first master's files, so the waiting
// never stacks mounts on /mnt/shared.
constexpr std::string_view kJumpserverSharedKey = R"sh(apt-get install -y nfs-common
mkdir -p /mnt/shared
nfs_opts={{opts}}
shared_ready() {
  { mountpoint -q /mnt/shared || mount -t nfs4 -o $nfs_opts "$efs_dns:/" /mnt/shared; } &&
    [ -f /mnt/shared/init/ubuntu-ssh ] && [ -f /mnt/shared/init/master_inited.ini ]
}
if ! wait_for 2 shared_ready; then
  echo "Failed to mount shared directory in $max_wait_secs seconds."
  exit 1
fi
mkdir -p /home/ubuntu/.ssh/ /etc/kestro/
cp /mnt/shared/init/ubuntu-ssh /home/ubuntu/.ssh/
cp /mnt/shared/init/ubuntu-ssh /etc/kestro/ && record_key_copy ubuntu jumpserver {{copies}}
cp /mnt/shared/init/master_inited.ini /home/ubuntu/
chown -R ubuntu:ubuntu /home/ubuntu/.ssh/ubuntu-ssh && chmod 600 /home/ubuntu/.ssh/ubuntu-ssh
chown -R ubuntu:ubuntu /etc/kestro/ubuntu-ssh && chmod 600 /etc/kestro/ubuntu-ssh
umount /mnt/shared
)sh";

}  // namespace

std::string create_nat_init_script(std::string_view nat_suffix) {
  return node_scripts::script_head("natss-" + std::string(nat_suffix)) + std::string(kNatBody);
}

std::string create_jumpserver_init_script(std::string_view ssh_public_key, std::string_view efs_dns,
                                          const MasterHostList& master_hostnames) {
  std::string text = script_head("jumpserver-" + generate_random_string(kJumpserverSuffixLength));
  text += wait_helpers() + efs_dns_variable(efs_dns);
  text += "mkdir -p /home/ubuntu/.ssh\n" + operator_key_to_authorized_keys(ssh_public_key, false);
  text += sshd_settings(true) + firewall_off();
  text += record_key_copy_function();
  // Every master but the first copies ubuntu-ssh, and so does this jump server.
  text += fill_template(kJumpserverSharedKey, {{"opts", std::string(NFS_MOUNT_OPTIONS)},
                                               {"copies", std::to_string(master_hostnames.size())}});
  if (master_hostnames.empty()) return text;
  text += "{\n";
  for (const auto& [address, host_name] : master_hostnames) {
    text += "  printf '%s %s\\n' " + shell_quote(address) + " " + shell_quote(host_name) + "\n";
  }
  return text + "} >> /etc/hosts\n";
}

}  // namespace kestro
