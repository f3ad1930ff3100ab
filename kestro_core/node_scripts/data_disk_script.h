// The worker's data disk: every whole disk except the root disk and instance-store disks joins the LVM
// volume group data_vg, whose one logical volume data_lv (ext4, all free space) is mounted on
// /mounted-data; /tmp, /var/lib/docker and /var/lib/containerd are bind mounts of its subdirectories.
// /etc/kestro/scripts/auto_mount.sh does it, kestro-auto-mount.service runs it at every boot, and
// containerd's packaged unit is made to require and follow that unit.
//
// auto_mount.sh exits 0 once everything is mounted; 1 with "Fatal: No pv devices or vgs. Exit." when
// there is no disk to use, "Fatal: lv not found. Exit." when data_vg lacks data_lv, or "Failed to mount
// ..." when the volume is not in the mount table. A second run takes in grown and newly attached disks.
//
// All functions are pure and thread-safe.
#pragma once

#include <string>

namespace kestro::node_scripts {

// The text of /etc/kestro/scripts/auto_mount.sh.
std::string auto_mount_script_text();

// The text of /etc/systemd/system/kestro-auto-mount.service.
std::string auto_mount_unit_text();

// The worker's step that writes both files, enables the unit, docker and containerd, and edits
// /usr/lib/systemd/system/containerd.service so that containerd waits for the data disk.
std::string data_disk_setup();

}  // namespace kestro::node_scripts
