/*
 * Keeps the data-disk shell texts as raw string constants and joins them into one setup step.
 * auto_mount_script_text and auto_mount_unit_text return the script and its systemd unit on their
 * own. data_disk_setup writes both into their files through quoted here-documents, then appends
 * the commands that enable the units and edit containerd's unit. The unit file must be written
 * before those commands enable it, and that order is fixed by the concatenation.
 */
#include "kestro_core/node_scripts/data_disk_script.h"

#include <string_view>

namespace kestro::node_scripts {
namespace {

// Where df names the root file system "/dev/root" (as on images booted by label), lsblk cannot give
// its parent; the disk holding the "/" mount point is taken instead.
constexpr std::string_view kAutoMount = R"sh(#!/bin/bash
mkdir -p /mounted-data /tmp /var/lib/docker /var/lib/containerd
mapfile -t devices < <(lsblk -dno NAME,TYPE,MODEL | grep -v "Amazon EC2 NVMe Instance Storage" | awk '$2 == "disk" {print "/dev/" $1}')
echo "All devices: ${devices[*]}"
root_disk=$(lsblk -no PKNAME "$(df / | awk 'NR == 2 {print $1}')" 2> /dev/null)
[ -n "$root_disk" ] || root_disk=$(lsblk -nro PKNAME,MOUNTPOINT | awk '$2 == "/" {print $1; exit}')
root_device=/dev/$root_disk
echo "Root device: $root_device"
new_pvs=()
old_pvs=()
for device in "${devices[@]}"; do
  [ "$device" = "$root_device" ] && continue
  if pvs "$device" > /dev/null 2>&1; then
    pvresize "$device"
    old_pvs+=("$device")
  else
    pvcreate "$device"
    new_pvs+=("$device")
  fi
done
if ! vgs data_vg > /dev/null 2>&1; then
  if [ $((${#new_pvs[@]} + ${#old_pvs[@]})) -eq 0 ]; then
    echo "Fatal: No pv devices or vgs. Exit."
    exit 1
  fi
  vgcreate data_vg "${new_pvs[@]}" "${old_pvs[@]}"
  lvcreate -l 100%FREE -n data_lv data_vg
  mkfs -t ext4 /dev/data_vg/data_lv
else
  if ! lvs data_vg/data_lv > /dev/null 2>&1; then
    echo "Fatal: lv not found. Exit."
    exit 1
  fi
  vgchange -ay data_vg
  if [ ${#new_pvs[@]} -gt 0 ]; then
    echo "Extending data_vg with ${new_pvs[*]} ..."
    vgextend data_vg "${new_pvs[@]}"
    echo "The /dev/data_vg/data_lv extended with ${new_pvs[*]}."
  else
    echo "No need to extend partitions."
  fi
  lvextend -l +100%FREE /dev/data_vg/data_lv
  resize2fs /dev/data_vg/data_lv
fi
mount /dev/data_vg/data_lv /mounted-data
if ! mount | grep -qw /mounted-data; then
  echo "Failed to mount /dev/data_vg/data_lv to /mounted-data. Exit."
  exit 1
fi
echo "The mount root point: /mounted-data mounted."
echo "Binding sub directories ..."
for target in /tmp /var/lib/docker /var/lib/containerd; do
  mountpoint -q "$target" && continue
  source_dir=/mounted-data/${target##*/}
  mkdir -p "$source_dir"
  [ "$target" = /tmp ] && chmod 1777 "$source_dir"
  mount --bind "$source_dir" "$target"
  echo "$source_dir mounted to $target."
done
echo "Mounted the data disk and sub paths."
exit 0
)sh";

// Type=oneshot with RemainAfterExit=true keeps the unit active after the script exits, so a unit
// that requires it, such as containerd after the edit below, sees it as started. After= and
// Requires= on local-fs.target hold the script back until local file systems are mounted.
constexpr std::string_view kAutoMountUnit = R"sh([Unit]
Description=Kestro Auto Mount Service
After=local-fs.target
Requires=local-fs.target

[Service]
Type=oneshot
ExecStart=/etc/kestro/scripts/auto_mount.sh
RemainAfterExit=true

[Install]
WantedBy=basic.target
)sh";

// containerd's packaged unit gains the data-disk unit on its first After= and Requires= lines, or
// new lines under [Unit] where it has none.
constexpr std::string_view kContainerdOrdering = R"sh(systemctl enable kestro-auto-mount.service
systemctl enable docker
systemctl enable containerd
containerd_unit=/usr/lib/systemd/system/containerd.service
for key in After Requires; do
  if grep -q "^$key=" $containerd_unit; then
    sed -i "0,/^$key=/ s/^$key=.*/& kestro-auto-mount.service/" $containerd_unit
  else
    sed -i "/^\[Unit\]/a $key=kestro-auto-mount.service" $containerd_unit
  fi
done
systemctl daemon-reload
)sh";

}  // namespace

// Each call copies the constant into a new string, so callers may change the result freely.
std::string auto_mount_script_text() { return std::string(kAutoMount); }

// Each call copies the unit text into a new string.
std::string auto_mount_unit_text() { return std::string(kAutoMountUnit); }

// The order is fixed: the script file, chmod +x, then the unit file, then kContainerdOrdering,
// whose systemctl enable of kestro-auto-mount.service needs the unit file to exist already.
std::string data_disk_setup() {
  // The 'EOF' delimiter is quoted, so the shell writes $, backquotes and backslashes of the script
  // literally instead of expanding them. Both texts end in a newline, so each closing EOF stands
  // on its own line. Neither text may contain a line that is exactly EOF, or the here-document
  // would end early.
  return "cat > /etc/kestro/scripts/auto_mount.sh <<'EOF'\n" + auto_mount_script_text() +
         "EOF\nchmod +x /etc/kestro/scripts/auto_mount.sh\n"
         "tee /etc/systemd/system/kestro-auto-mount.service > /dev/null <<'EOF'\n" +
         auto_mount_unit_text() + "EOF\n" + std::string(kContainerdOrdering);
}

}  // namespace kestro::node_scripts
