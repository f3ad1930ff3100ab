"""The master script, run in sandboxes: one master alone, three high-availability masters (and the jump
server) started at once over one shared directory, and joining masters whose first master fails them."""

import unittest

from common import (HOSTILE_KEY, LB_DNS, MASTER_UNITS, STACK, NodeScriptTest, jumpserver_script, master_script,
                    stack_metadata_text)

SUFFIXES = ["aaaaaaa", "bbbbbbb", "ccccccc"]
BARRIER = """
mkdir -p /mnt/shared/.barrier
touch "/mnt/shared/.barrier/$(cat /.sandbox/state/node)"
until [ "$(ls /mnt/shared/.barrier | wc -l)" -ge 3 ]; do /usr/bin/sleep 0.01; done
"""
CALICO = "https://raw.githubusercontent.com/projectcalico/calico/v3.30.2/manifests/"
FLANNEL = "https://github.com/flannel-io/flannel/releases/latest/download/kube-flannel.yml"


def kubeadm_inits(box):
    return [c for c in box.calls("kubeadm") if c[1] == "init" and "phase" not in c]


class SingleMasterTest(NodeScriptTest):
    def test_cni_choice_and_shared_files(self):
        cases = {
            "calico": ("192.168.0.0/16", [["create", "-f", CALICO + "operator-crds.yaml"],
                                          ["create", "-f", CALICO + "tigera-operator.yaml"],
                                          ["create", "-f", "/etc/kestro/tmp/kube-calico.yaml"]]),
            "flannel": ("10.244.0.0/16", [["apply", "-f", "/etc/kestro/tmp/kube-flannel.yml"]]),
            "anything else": ("10.244.0.0/16", [["apply", "-f", "/etc/kestro/tmp/kube-flannel.yml"]]),
        }
        for cni, (cidr, kubectl_calls) in cases.items():
            with self.subTest(cni):
                shared = self.new_dir()
                box = self.new_box(shared=shared, node="master-aaaaaaa")
                box.serve(CALICO + "custom-resources.yaml", "calico resources\n")
                box.serve(FLANNEL, "flannel manifest\n")
                self.assert_ran(box.run(master_script("aaaaaaa", cni_name=cni)))
                self.assertEqual(kubeadm_inits(box), [["kubeadm", "init", f"--pod-network-cidr={cidr}"]])
                self.assertEqual([c[1:] for c in box.calls("kubectl")], kubectl_calls)
                # Only public halves reach the share; no marker, counters or master join command.
                self.assertEqual(sorted(p.name for p in (shared / "init").iterdir()),
                                 [".admin.conf", ".worker_join.cmd", "root-ssh.pub", "ubuntu-ssh.pub"])
                self.assertIn("kubeadm join", (shared / "init/.worker_join.cmd").read_text())
                self.assertIn(["chattr", "+i", "/mnt/shared/init/.admin.conf"], box.calls())
                self.assertEqual(box.read("/root/.ssh/root-ssh"), "PRIVATE KEY root-ssh\n")
                self.assertFalse(box.exists("/etc/kestro/root-ssh"))

    def test_node_files_units_and_services(self):
        box = self.new_box(shared=self.new_dir(), node="master-aaaaaaa")
        self.assert_ran(box.run(master_script("aaaaaaa", ssh_public_key=HOSTILE_KEY)))
        self.assertEqual(box.read("/home/ubuntu/.ssh/authorized_keys"),
                         HOSTILE_KEY + "\nssh-rsa AAAAubuntu-ssh generated\n")
        self.assertEqual(list(box.path("/tmp").glob("pwned*")), [])
        self.assertEqual(box.read("/root/.ssh/authorized_keys"), "ssh-rsa AAAAroot-ssh generated\n")
        self.assertEqual(box.read("/etc/kestro/stack_metadata.json"), stack_metadata_text())
        fstab = box.read("/etc/fstab").splitlines()
        self.assertEqual(fstab[1], "#/swap.img none swap sw 0 0")
        self.assertEqual(fstab[2], STACK["efs_dns"] + ":/ /mnt/shared nfs4 nfsvers=4.1,rsize=1048576,wsize=1048576,"
                                                      "hard,timeo=600,retrans=2,noresvport,_netdev 0 0")
        self.assertIn("SystemdCgroup = true", box.read("/etc/containerd/config.toml"))
        self.assertEqual(box.read("/etc/sysctl.d/10-kestro-k8s.conf"),
                         "net.bridge.bridge-nf-call-ip6tables = 1\nnet.bridge.bridge-nf-call-iptables = 1\n"
                         "net.ipv4.ip_forward = 1\n")
        for config in ["/home/ubuntu/.kube/config", "/root/.kube/config"]:
            self.assertEqual(box.read(config), "admin.conf of master-aaaaaaa\n")
        self.assertEqual(box.path("/home/ubuntu/.local/bin").stat().st_uid, 1000)
        self.assertEqual(box.path("/home/ubuntu/kestro-examples").readlink().as_posix(), "/etc/kestro/examples")
        bashrc = box.read("/home/ubuntu/.bashrc")
        self.assertIn("export PATH=/home/ubuntu/.local/bin:$PATH\n", bashrc)
        self.assertIn("alias kestro-ssh='ssh -i /etc/kestro/ubuntu-ssh'\n", bashrc)
        # The six units byte for byte; three started, in order; the download ran once.
        units = {p.name: p.read_text() for p in box.path("/etc/systemd/system").iterdir()}
        self.assertEqual(units, MASTER_UNITS)
        self.assertEqual([c[3] for c in box.calls("systemctl") if c[1:3] == ["enable", "--now"]],
                         ["kestro-service-daemon.service", "kestro-node-scanner.service",
                          "kestro-log-cleaner.service"])
        self.assertEqual(box.calls("python3"), [["python3", "/etc/kestro/download_scripts.py"]])
        download = box.read("/etc/kestro/download_scripts.py")
        self.assertIn('region_name="us-east-1"', download)
        self.assertLess(download.index("scripts/demo_deepseek.py"), download.index("scripts/kestro_service_daemon.py"))
        compile(download, "download_scripts.py", "exec")
        self.assertTrue(box.path("/etc/kestro/scripts/helm_install_gpu_operator.sh").stat().st_mode & 0o100)
        log = box.read("/var/log/kestro-k8s-init.log").splitlines()
        self.assertEqual(log[0], "Mounted shared directory at /mnt/shared/.")
        self.assertEqual(log[-1], "Master node initialization done.")


class HighAvailabilityMastersTest(NodeScriptTest):
    def test_masters_started_at_once_elect_one_first_master_and_hand_over_the_keys(self):
        shared = self.new_dir()
        boxes = [self.new_box(shared=shared, node="master-" + s) for s in SUFFIXES]
        jump = self.new_box(shared=shared, node="jumpserver")
        # Waits take a little real time so the joiners keep polling while the first master works.
        for box in boxes + [jump]:
            box.behave("sleep", "/usr/bin/sleep 0.05")
        # The masters meet at a barrier just before the first-master decision (the kernel settings
        # come right before it), so they reach the decision together.
        for box in boxes:
            box.behave("sysctl", BARRIER)
        scripts = [master_script(s, internal_lb_dns=LB_DNS, master_count=3) for s in SUFFIXES]
        masters = [["10.0.1.10", "master-aaaaaaa"], ["10.0.2.10", "master-bbbbbbb"], ["10.0.3.10", "master-ccccccc"]]
        processes = [box.start(script) for box, script in zip(boxes, scripts)]
        processes.append(jump.start(jumpserver_script(masters)))
        for process in processes:
            stdout, stderr = process.communicate(timeout=240)
            self.assertEqual(process.returncode, 0, stdout + stderr)

        firsts = [i for i, box in enumerate(boxes) if kubeadm_inits(box)]
        self.assertEqual(len(firsts), 1)
        first = boxes[firsts[0]]
        first_suffix = SUFFIXES[firsts[0]]
        joiners = [s for i, s in enumerate(SUFFIXES) if i != firsts[0]]
        init = shared / "init"
        self.assertEqual((init / "master_inited.ini").read_text(), first_suffix + "\n")
        self.assertEqual(kubeadm_inits(first), [["kubeadm", "init", "--control-plane-endpoint", LB_DNS + ":6443",
                                                 "--upload-certs", "--pod-network-cidr=192.168.0.0/16"]])
        self.assertIn("--certificate-key certkey0123456789", (init / ".master_join.cmd").read_text())
        self.assertIn("kubeadm join", (init / ".worker_join.cmd").read_text())
        # Every copier recorded its copy, so the private halves are gone and only public files remain.
        self.assertEqual(sorted((init / "ubuntu-key-copied.ini").read_text().split()), sorted(joiners + ["jumpserver"]))
        self.assertEqual(sorted((init / "root-key-copied.ini").read_text().split()), sorted(joiners))
        self.assertEqual(sorted(p.name for p in init.iterdir() if not p.name.startswith(".")),
                         ["master_inited.ini", "root-key-copied.ini", "root-ssh.pub", "ubuntu-key-copied.ini",
                          "ubuntu-ssh.pub"])
        for box in boxes:
            if box is first:
                continue
            self.assertEqual([c[1] for c in box.calls("kubeadm")], ["join"])
            self.assertEqual(box.read("/etc/kestro/ubuntu-ssh"), "PRIVATE KEY ubuntu-ssh\n")
            self.assertEqual(box.read("/root/.ssh/root-ssh"), "PRIVATE KEY root-ssh\n")
            self.assertEqual(box.path("/etc/kestro/ubuntu-ssh").stat().st_uid, 1000)
            self.assertIn("ssh-rsa AAAAroot-ssh generated\n", box.read("/root/.ssh/authorized_keys"))
            log = box.read("/var/log/kestro-k8s-init.log")
            self.assertIn("Join command generated.\n", log)
            self.assertIn("Kubernetes cluster joined.\n", log)
        self.assertEqual(jump.read("/etc/kestro/ubuntu-ssh"), "PRIVATE KEY ubuntu-ssh\n")
        self.assertEqual(jump.read("/home/ubuntu/master_inited.ini"), first_suffix + "\n")

    def test_joining_master_stops_with_its_status_after_the_full_wait(self):
        # (join command published, join failures before success, exit status, last init-log line)
        cases = {
            "first master never publishes": (False, 0, 2, "Failed to wait for master join command in 360 seconds."),
            "join keeps failing": (True, 10000, 3, "Failed to join the cluster  in 360 seconds."),
            "join fails once": (True, 1, 0, "Master node initialization done."),
        }
        for name, (published, failures, status, last_line) in cases.items():
            with self.subTest(name):
                shared = self.new_dir()
                (shared / "init").mkdir()
                (shared / "init/master_inited.ini").write_text("zzzzzzz\n")
                for key in ["ubuntu-ssh", "root-ssh"]:
                    (shared / "init" / key).write_text(f"PRIVATE KEY {key}\n")
                    (shared / "init" / (key + ".pub")).write_text(f"ssh-rsa {key}\n")
                if published:
                    (shared / "init/.master_join.cmd").write_text("kubeadm join lb:6443 --control-plane\n")
                box = self.new_box(shared=shared, node="master-bbbbbbb")
                box.write("/.sandbox/state/join_failures", f"{failures}\n")
                result = box.run(master_script("bbbbbbb", internal_lb_dns=LB_DNS, master_count=3))
                self.assert_ran(result, status)
                log = box.read("/var/log/kestro-k8s-init.log")
                self.assertEqual(log.splitlines()[-1], last_line)
                joins = len([c for c in box.calls("kubeadm") if c[1] == "join"])
                self.assertEqual(joins, {0: 0, 1: 2}.get(failures, 181))
                # Each attempt's output reaches the init log.
                self.assertEqual(log.count("join attempt failed"), min(failures, joins))
                self.assertEqual(kubeadm_inits(box), [])
                if status:
                    self.assertEqual(sum(int(c[1]) for c in box.calls("sleep")), 360)
                    self.assertFalse(box.exists("/etc/kestro/ubuntu-ssh"))


if __name__ == "__main__":
    unittest.main()
