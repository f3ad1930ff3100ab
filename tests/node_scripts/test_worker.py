"""The worker script and its data-disk script, run in sandboxes."""

import gzip
import hashlib
import io
import json
import re
import tarfile
import unittest

from common import WORKER_UNITS, NodeScriptTest, stack_metadata_text, worker_script

NODE = "worker-abcdefghi"
EBS = "Amazon Elastic Block Store"
DISKS = f"nvme0n1 disk {EBS}\nnvme1n1 disk {EBS}\nnvme2n1 disk Amazon EC2 NVMe Instance Storage\n"
KATA_RELEASE = "https://github.com/kata-containers/kata-containers/releases/download/3.19.0/"
KATA_API = "https://api.github.com/repos/kata-containers/kata-containers/releases/tags/3.19.0"
CUDA_REPO = "https://developer.download.nvidia.com/compute/cuda/repos/ubuntu2404/x86_64/"
FABRIC_MANAGER = "nvidia-fabricmanager-565_565.57.01-1_amd64.deb"
RUNTIMES = '      [plugins."io.containerd.grpc.v1.cri".containerd.runtimes]\n'
KATA_BLOCK = """        [plugins."io.containerd.grpc.v1.cri".containerd.runtimes.kata]
          runtime_type = "io.containerd.kata.v2"
          privileged_without_host_devices = true
          pod_annotations = ["io.katacontainers.*"]
          container_annotations = ["io.katacontainers.*"]

          [plugins."io.containerd.grpc.v1.cri".containerd.runtimes.kata.options]
            ConfigPath = "/opt/kata/share/defaults/kata-containers/configuration.toml"
"""
# A containerd configuration left by an earlier Kata set-up: its runtime block must go, while the
# runc block's own privileged line (more than 10 lines after the kata header) stays.
CONFIG_WITH_OLD_KATA = RUNTIMES + """
        [plugins."io.containerd.grpc.v1.cri".containerd.runtimes.kata]
          runtime_type = "io.containerd.kata.v2"
          privileged_without_host_devices = true
          [plugins."io.containerd.grpc.v1.cri".containerd.runtimes.kata.options]
            ConfigPath = "/opt/kata/old.toml"
        [plugins."io.containerd.grpc.v1.cri".containerd.runtimes.runc]
          runtime_type = "io.containerd.runc.v2"
          a = 1
          b = 2
          c = 3
          d = 4
          privileged_without_host_devices = true
          SystemdCgroup = false
"""


def kata_archive():
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:xz") as archive:
        for name, content in [("./opt/kata/bin/kata-runtime", b"#!/bin/sh\n"),
                              ("./opt/kata/bin/containerd-shim-kata-v2", b"#!/bin/sh\n")]:
            info = tarfile.TarInfo(name)
            info.size = len(content)
            info.mode = 0o755
            archive.addfile(info, io.BytesIO(content))
    return buffer.getvalue()


def packages_index(sha256):
    stanzas = [f"Package: nvidia-fabricmanager-560\nFilename: ./nvidia-fabricmanager-560_560.35.03-1_amd64.deb\n"
               f"SHA256: {'0' * 64}\n",
               f"Package: nvidia-fabricmanager-565\nVersion: 565.57.01-1\nFilename: ./{FABRIC_MANAGER}\nSize: 6\n"
               f"SHA256: {sha256}\nDescription: Fabric Manager\n"]
    return gzip.compress("\n".join(stanzas).encode())


class WorkerTest(NodeScriptTest):
    def worker_box(self, join=True, keys=True, disks=DISKS):
        shared = self.new_dir()
        (shared / "init").mkdir()
        if keys:
            (shared / "init/ubuntu-ssh.pub").write_text("ssh-rsa ubuntu-cluster-key\n")
            (shared / "init/root-ssh.pub").write_text("ssh-rsa root-cluster-key\n")
        if join:
            (shared / "init/.worker_join.cmd").write_text("kubeadm join lb:6443 --token abc.def\n")
        box = self.new_box(shared=shared, node=NODE)
        box.write("/.sandbox/state/disks", disks)
        return box

    def systemctl(self, box):
        return [" ".join(c[1:]) for c in box.calls("systemctl")]

    def test_first_boot_without_kata_or_gpu(self):
        box = self.worker_box()
        result = box.run(worker_script())
        self.assert_ran(result)
        self.assertIn(["hostnamectl", "set-hostname", NODE], box.calls())
        self.assertIn("Kestro volume scanner and modifier service created.\n", result.stdout)
        # The runtime stays down until the data disk is mounted, then restarts on it.
        systemctl = self.systemctl(box)
        self.assertLess(systemctl.index("stop containerd"), systemctl.index("start kestro-auto-mount.service"))
        self.assertLess(systemctl.index("start kestro-auto-mount.service"), systemctl.index("restart containerd"))
        self.assertEqual(box.calls("pvcreate"), [["pvcreate", "/dev/nvme1n1"]])
        self.assertEqual(box.calls("vgcreate"), [["vgcreate", "data_vg", "/dev/nvme1n1"]])
        self.assertEqual(oct(box.path("/mounted-data/tmp").stat().st_mode & 0o7777), "0o1777")
        unit = box.read("/usr/lib/systemd/system/containerd.service").splitlines()
        self.assertEqual(unit[:2], ["[Unit]", "Requires=kestro-auto-mount.service"])
        self.assertIn("After=network.target local-fs.target dbus.service kestro-auto-mount.service", unit)
        self.assertEqual(len([line for line in unit if line.startswith("After=")]), 1)
        self.assertEqual(box.read("/home/ubuntu/.ssh/authorized_keys"), "ssh-rsa ubuntu-cluster-key\n")
        self.assertEqual(box.read("/root/.ssh/authorized_keys"), "ssh-rsa root-cluster-key\n")
        self.assertEqual([c[:2] for c in box.calls("kubeadm")], [["kubeadm", "join"]])
        self.assertEqual(box.read("/var/log/kestro-k8s-init.log").splitlines(), [
            "Mounted shared directory at /mnt/shared/.", "SSH key added to user ubuntu.",
            "Mounted data disk and restarted container runtime.", "Join command generated.",
            "This node has joined the cluster", "kubernetes cluster joined.",
            "Creating Kestro core services on working nodes.", "Kestro log cleaner service created.",
            "NVIDIA GPU not found. Skip driver installation.",
            "Python kubernetes SDK installed. Initialization finished."])
        units = {p.name: p.read_text() for p in box.path("/etc/systemd/system").iterdir()}
        self.assertEqual(units, WORKER_UNITS)
        self.assertEqual([s for s in systemctl if s.startswith("enable")],
                         ["enable kestro-auto-mount.service", "enable docker", "enable containerd",
                          "enable --now kestro-log-cleaner.service", "enable --now kestro-volume-scanner.service",
                          "enable --now kestro-spot-detector.service"])
        download = box.read("/etc/kestro/download_scripts.py")
        self.assertEqual(re.findall(r'"(scripts/[a-z_]+\.py)"', download),
                         ["scripts/spot_detector.py", "scripts/volume_scanner.py", "scripts/log_cleaner.py"])
        self.assertEqual(box.read("/etc/kestro/stack_metadata.json"), stack_metadata_text())
        self.assertEqual(box.read("/etc/crictl.yaml"),
                         "runtime-endpoint: unix:///run/containerd/containerd.sock\n"
                         "image-endpoint: unix:///run/containerd/containerd.sock\ntimeout: 10\ndebug: false\n")
        self.assertEqual(box.read("/etc/criu/runc.conf"), "tcp-established\n")
        self.assertEqual(box.calls("uname"), [])
        self.assertEqual(list(box.path("/mnt/shared/.run").glob("*/*")) if box.exists("/mnt/shared/.run") else [], [])

    def test_stops_with_the_status_of_the_wait_that_ran_out(self):
        # (set-up, exit status, last line of standard output)
        cases = {
            "shared directory never mounts": (dict(), "nfs", 1, "Failed to mount shared directory in 360 seconds."),
            "keys never published": (dict(keys=False), None, 2, "Failed to add SSH key to user ubuntu in 360 seconds."),
            # What auto_mount.sh does without a disk is DataDiskTest's; here the unit just fails.
            "data disk never mounts": (dict(), "disk", 3, "Failed to mount data disk in 360 seconds."),
            "no join command": (dict(join=False), None, 4, "Failed to join kestro k8s cluster in 360 seconds."),
            "join keeps failing": (dict(), "join", 4, "Failed to join kestro k8s cluster in 360 seconds."),
        }
        for name, (setup, fault, status, last_line) in cases.items():
            with self.subTest(name):
                box = self.worker_box(**setup)
                if fault == "nfs":
                    box.write("/.sandbox/state/nfs_fails", "")
                if fault == "disk":
                    box.behave("systemctl", '[ "$1 $2" != "start kestro-auto-mount.service" ]')
                if fault == "join":
                    box.write("/.sandbox/state/join_failures", "10000\n")
                result = box.run(worker_script())
                self.assert_ran(result, status)
                self.assertEqual(result.stdout.splitlines()[-1], last_line)
                self.assertFalse(box.exists("/etc/kestro/stack_metadata.json"))
                if fault == "disk":
                    # The unit was started every 5 seconds, from 0 to 360, and the runtime never restarted.
                    self.assertEqual(self.systemctl(box).count("start kestro-auto-mount.service"), 73)
                    self.assertNotIn("restart containerd", self.systemctl(box))


class DataDiskTest(NodeScriptTest):
    def auto_mount(self):
        script = worker_script()
        return re.search(r"cat > /etc/kestro/scripts/auto_mount.sh <<'EOF'\n(.*?\n)EOF\n", script, re.S).group(1)

    def test_auto_mount_cases(self):
        binds = [["mount", "--bind", f"/mounted-data/{d}", t] for d, t in
                 [("tmp", "/tmp"), ("docker", "/var/lib/docker"), ("containerd", "/var/lib/containerd")]]
        # (disks, known physical volumes, volume group, logical volume, mounts before, exit status,
        #  expected LVM calls, expected bind mounts, expected output line)
        cases = {
            "first boot": (DISKS, [], False, False, "", 0,
                           [["pvcreate", "/dev/nvme1n1"], ["vgcreate", "data_vg", "/dev/nvme1n1"],
                            ["lvcreate", "-l", "100%FREE", "-n", "data_lv", "data_vg"],
                            ["mkfs", "-t", "ext4", "/dev/data_vg/data_lv"]], binds, "Mounted the data disk and sub paths."),
            "second boot": (DISKS, ["/dev/nvme1n1"], True, True, "", 0,
                            [["pvresize", "/dev/nvme1n1"], ["vgchange", "-ay", "data_vg"],
                             ["lvextend", "-l", "+100%FREE", "/dev/data_vg/data_lv"],
                             ["resize2fs", "/dev/data_vg/data_lv"]], binds, "No need to extend partitions."),
            "new disk attached": (DISKS + f"nvme3n1 disk {EBS}\n", ["/dev/nvme1n1"], True, True, "", 0,
                                  [["pvresize", "/dev/nvme1n1"], ["pvcreate", "/dev/nvme3n1"],
                                   ["vgchange", "-ay", "data_vg"], ["vgextend", "data_vg", "/dev/nvme3n1"],
                                   ["lvextend", "-l", "+100%FREE", "/dev/data_vg/data_lv"],
                                   ["resize2fs", "/dev/data_vg/data_lv"]], binds,
                                  "The /dev/data_vg/data_lv extended with /dev/nvme3n1."),
            "root file system shown as /dev/root": (DISKS, [], False, False, "", 0,
                                                     [["pvcreate", "/dev/nvme1n1"], ["vgcreate", "data_vg", "/dev/nvme1n1"],
                                                      ["lvcreate", "-l", "100%FREE", "-n", "data_lv", "data_vg"],
                                                      ["mkfs", "-t", "ext4", "/dev/data_vg/data_lv"]], binds,
                                                     "Root device: /dev/nvme0n1"),
            "/tmp already mounted": (DISKS, ["/dev/nvme1n1"], True, True, "tmpfs on /tmp type tmpfs (rw)\n", 0,
                                     None, binds[1:], "Mounted the data disk and sub paths."),
            "no extra disk": (f"nvme0n1 disk {EBS}\nnvme2n1 disk Amazon EC2 NVMe Instance Storage\n", [], False,
                              False, "", 1, [], [], "Fatal: No pv devices or vgs. Exit."),
            "volume group without volume": (DISKS, ["/dev/nvme1n1"], True, False, "", 1,
                                            [["pvresize", "/dev/nvme1n1"]], [], "Fatal: lv not found. Exit."),
        }
        lvm = {"pvcreate", "pvresize", "vgcreate", "vgchange", "vgextend", "lvcreate", "lvextend", "mkfs", "resize2fs"}
        script = self.auto_mount()
        for name, (disks, pvs, vg, lv, mounts, status, lvm_calls, bind_calls, line) in cases.items():
            with self.subTest(name):
                box = self.new_box()
                box.write("/.sandbox/state/disks", disks)
                box.write("/.sandbox/state/pvs", "".join(p + "\n" for p in pvs))
                box.write("/.sandbox/state/mounts", mounts)
                if name == "root file system shown as /dev/root":
                    box.write("/.sandbox/state/root_source", "/dev/root")
                for flag, present in [("vg", vg), ("lv", lv)]:
                    if present:
                        box.write("/.sandbox/state/" + flag, "")
                result = box.run(script)
                self.assert_ran(result, status)
                self.assertIn(line, result.stdout.splitlines())
                if status == 0:
                    self.assertIn("All devices: /dev/nvme0n1 /dev/nvme1n1", result.stdout)
                    self.assertIn("Root device: /dev/nvme0n1", result.stdout.splitlines())
                    self.assertIn(["mount", "/dev/data_vg/data_lv", "/mounted-data"], box.calls())
                if lvm_calls is not None:
                    self.assertEqual([c for c in box.calls() if c[0] in lvm], lvm_calls)
                self.assertEqual([c for c in box.calls("mount") if "--bind" in c], bind_calls)


class KataAndGpuTest(NodeScriptTest):
    def kata_box(self, machine, served_digest):
        box = WorkerTest.worker_box(self)
        box.write("/.sandbox/state/machine", machine + "\n")
        box.write("/.sandbox/fixtures/containerd-default.toml", CONFIG_WITH_OLD_KATA)
        archive = kata_archive()
        arch = "arm64" if machine == "aarch64" else "amd64"
        box.serve(KATA_RELEASE + f"kata-static-3.19.0-{arch}.tar.xz", archive)
        digest = served_digest or hashlib.sha256(archive).hexdigest()
        box.serve(KATA_API, json.dumps({"assets": [
            {"name": "kata-static-3.19.0-arm64.tar.xz" if arch == "amd64" else "x", "digest": "sha256:" + "1" * 64},
            {"name": f"kata-static-3.19.0-{arch}.tar.xz", "digest": "sha256:" + digest}]}))
        return box, hashlib.sha256(archive).hexdigest()

    def test_kata_is_installed_only_from_a_matching_archive(self):
        # (machine, published digest (None: the archive's own), pin the digest, installed)
        cases = {
            "x86_64, published digest matches": ("x86_64", None, False, True),
            "aarch64, pinned digest matches": ("aarch64", "f" * 64, True, True),
            "x86_64, digest does not match": ("x86_64", "e" * 64, False, False),
        }
        for name, (machine, served, pin, installed) in cases.items():
            with self.subTest(name):
                box, real_digest = self.kata_box(machine, served)
                pins = {"kata_sha256_arm64": real_digest} if pin else {}
                result = box.run(worker_script(kata_enabled=True, **pins))
                self.assert_ran(result)
                arch = "arm64" if machine == "aarch64" else "amd64"
                archive = f"/tmp/kata-static-3.19.0-{arch}.tar.xz"
                config = box.read("/etc/containerd/config.toml")
                flag = box.exists(f"/mnt/shared/.run/kata-nodes/{NODE}")
                kata_urls = [c[-1] for c in box.calls("curl") if "kata" in c[-1]]
                self.assertEqual(kata_urls[0], KATA_RELEASE + f"kata-static-3.19.0-{arch}.tar.xz")
                self.assertEqual(KATA_API in kata_urls, not pin)
                if installed:
                    self.assertEqual(box.path("/usr/local/bin/kata-runtime").readlink().as_posix(),
                                     "/opt/kata/bin/kata-runtime")
                    self.assertEqual(config, RUNTIMES + KATA_BLOCK + "\n        [plugins.\"io.containerd.grpc.v1.cri\""
                                     ".containerd.runtimes.runc]\n          runtime_type = \"io.containerd.runc.v2\"\n"
                                     "          a = 1\n          b = 2\n          c = 3\n          d = 4\n"
                                     "          privileged_without_host_devices = true\n          SystemdCgroup = true\n")
                    self.assertIn("SystemdCgroup = true", box.read("/etc/containerd/config.toml.kata.backup"))
                    self.assertTrue(flag)
                    self.assertIn("restart containerd", [" ".join(c[1:]) for c in box.calls("systemctl")][-5:])
                else:
                    self.assertFalse(box.exists(archive))
                    self.assertFalse(box.exists("/opt/kata"))
                    self.assertEqual(config, CONFIG_WITH_OLD_KATA.replace("SystemdCgroup = false", "SystemdCgroup = true"))
                    self.assertFalse(box.exists("/etc/containerd/config.toml.kata.backup"))
                    self.assertFalse(flag)
                    self.assertIn(f"[!] {archive} failed its SHA-256 check. Skipped.",
                                  result.stdout.splitlines())

    def test_unknown_machine_gets_no_kata(self):
        box, _ = self.kata_box("riscv64", None)
        result = box.run(worker_script(kata_enabled=True))
        self.assert_ran(result)
        self.assertIn("[!] Unkown/Unsupported CPU arch: riscv64. Kata will not be installed.", result.stdout.splitlines())
        self.assertEqual([c for c in box.calls("curl") if "kata" in c[-1]], [])

    def test_gpu_worker_installs_a_matching_fabric_manager_and_reboots(self):
        package = b"fm-deb"
        for name, published in [("matching", hashlib.sha256(package).hexdigest()), ("mismatching", "9" * 64)]:
            with self.subTest(name):
                box = WorkerTest.worker_box(self)
                box.write("/.sandbox/state/lspci", "00:1e.0 3D controller: NVIDIA Corporation GA100 [A100 SXM4 40GB]\n")
                box.serve(CUDA_REPO + FABRIC_MANAGER, package)
                box.serve(CUDA_REPO + "Packages.gz", packages_index(published))
                box.serve("https://nvidia.github.io/libnvidia-container/stable/deb/nvidia-container-toolkit.list",
                          "deb https://nvidia.github.io/libnvidia-container/stable/deb/$(ARCH) /\n")
                box.write("/.sandbox/fixtures/containerd-default.toml", 'default_runtime_name = "runc"\n')
                result = box.run(worker_script())
                self.assert_ran(result)
                deb = f"/opt/kestro/utils/{FABRIC_MANAGER}"
                matching = name == "matching"
                self.assertEqual(box.calls("dpkg"), [["dpkg", "-i", deb]] if matching else [])
                self.assertEqual("enable nvidia-fabricmanager" in [" ".join(c[1:]) for c in box.calls("systemctl")],
                                 matching)
                self.assertEqual(box.exists(deb), matching)
                self.assertTrue(box.exists(f"/mnt/shared/.run/nvidia-nodes/{NODE}"))
                self.assertEqual(box.read("/etc/apt/sources.list.d/nvidia-container-toolkit.list"),
                                 "deb [signed-by=/usr/share/keyrings/nvidia-container-toolkit-keyring.gpg] "
                                 "https://nvidia.github.io/libnvidia-container/stable/deb/$(ARCH) /\n")
                self.assertEqual(box.read("/etc/containerd/config.toml"), 'default_runtime_name = "nvidia"\n')
                self.assertEqual(box.calls()[-1], ["reboot"])
                self.assertFalse(box.exists("/etc/criu/runc.conf"))


if __name__ == "__main__":
    unittest.main()
