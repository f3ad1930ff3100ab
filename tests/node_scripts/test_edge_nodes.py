"""The NAT and jump-server scripts, run in a sandbox."""

import re
import unittest

from common import HOSTILE_KEY, NodeScriptTest, jumpserver_script, render

NAT_UNIT = """[Unit]
Description=Restore iptables rules

[Service]
Type=oneshot
ExecStart=/sbin/iptables-restore /etc/iptables/rules.v4
RemainAfterExit=true

[Install]
WantedBy=multi-user.target
"""

THREE_MASTERS = [["10.0.1.10", "master-aaaaaaa"], ["10.0.2.10", "master-bbbbbbb"], ["10.0.3.10", "master-ccccccc"]]


class NatScriptTest(NodeScriptTest):
    def test_forwarding_line_ends_up_once_at_the_end(self):
        cases = {
            "absent": ("vm.swappiness=10\n", "vm.swappiness=10\n"),
            "set to 0": ("net.ipv4.ip_forward=0\nvm.swappiness=10\n", "vm.swappiness=10\n"),
            "commented, no final line break": ("#net.ipv4.ip_forward=1\nvm.swappiness=10", "vm.swappiness=10\n"),
            "several forms": ("net.ipv4.ip_forward = 0\n# net.ipv4.ip_forward=1\nkernel.x=1\n", "kernel.x=1\n"),
            "only the setting, no line break": ("net.ipv4.ip_forward=0", ""),
        }
        script = render("nat", nat_suffix="abc1234")
        for name, (before, kept) in cases.items():
            with self.subTest(name):
                box = self.new_box()
                box.write("/etc/sysctl.conf", before)
                self.assert_ran(box.run(script))
                self.assertEqual(box.read("/etc/sysctl.conf"), kept + "net.ipv4.ip_forward=1\n")

    def test_snat_rule_saved_and_restored_at_boot(self):
        box = self.new_box()
        self.assert_ran(box.run(render("nat", nat_suffix="abc1234")))
        self.assertIn(["hostnamectl", "set-hostname", "natss-abc1234"], box.calls())
        # The interface name is cut at '@'; the address is the one after "inet".
        self.assertEqual(box.calls("iptables"), [["iptables", "-t", "nat", "-A", "POSTROUTING", "-o", "ens5", "-s",
                                                  "10.0.0.16/16", "-j", "SNAT", "--to-source", "10.0.1.5"]])
        self.assertIn(["sysctl", "-p", "/etc/sysctl.conf"], box.calls())
        self.assertIn("-A POSTROUTING", box.read("/etc/iptables/rules.v4"))
        self.assertEqual(box.read("/etc/systemd/system/iptables-restore.service"), NAT_UNIT)
        self.assertEqual([c[1:] for c in box.calls("systemctl")],
                         [["stop", "ufw"], ["disable", "ufw"], ["mask", "ufw"],
                          ["enable", "iptables-restore"], ["start", "iptables-restore"]])
        self.assertEqual([c[1:] for c in box.calls("apt-get")], [["update", "-y"], ["install", "iptables", "-y"]])


class JumpserverScriptTest(NodeScriptTest):
    def published_share(self, earlier_copies):
        shared = self.new_dir()
        (shared / "init").mkdir()
        (shared / "init/ubuntu-ssh").write_text("PRIVATE KEY ubuntu-ssh\n")
        (shared / "init/master_inited.ini").write_text("aaaaaaa\n")
        if earlier_copies:
            (shared / "init/ubuntu-key-copied.ini").write_text("".join(c + "\n" for c in earlier_copies))
        return shared

    def test_takes_key_and_masters_and_removes_shared_key_after_the_last_copy(self):
        # (masters, copies recorded before the jump server, shared key deleted afterwards)
        cases = {
            "three masters, both joiners done": (THREE_MASTERS, ["bbbbbbb", "ccccccc"], True),
            "three masters, a joiner still to come": (THREE_MASTERS, ["bbbbbbb"], False),
            "no masters": ([], [], True),
        }
        for name, (masters, earlier, deleted) in cases.items():
            with self.subTest(name):
                shared = self.published_share(earlier)
                box = self.new_box(shared=shared)
                hosts_before = box.read("/etc/hosts")
                self.assert_ran(box.run(jumpserver_script(masters, key=HOSTILE_KEY)))
                self.assertEqual((shared / "init/ubuntu-key-copied.ini").read_text().splitlines(),
                                 earlier + ["jumpserver"])
                self.assertEqual((shared / "init/ubuntu-ssh").exists(), not deleted)
                self.assertEqual(box.read("/etc/hosts"),
                                 hosts_before + "".join(f"{ip} {host}\n" for ip, host in masters))

    def test_operator_key_and_ssh_settings(self):
        box = self.new_box(shared=self.published_share(["bbbbbbb", "ccccccc"]))
        sshd_before = box.read("/etc/ssh/sshd_config")
        self.assert_ran(box.run(jumpserver_script(THREE_MASTERS, key=HOSTILE_KEY)))
        # The key arrives unchanged and none of the commands inside it ran.
        self.assertEqual(box.read("/home/ubuntu/.ssh/authorized_keys"), HOSTILE_KEY + "\n")
        self.assertEqual(list(box.path("/tmp").glob("pwned*")), [])
        host_name = [c for c in box.calls("hostnamectl")][0][2]
        self.assertRegex(host_name, r"^jumpserver-[a-z0-9]{7}$")
        self.assertEqual(box.read("/etc/ssh/sshd_config.bak"), sshd_before)
        self.assertEqual(box.read("/etc/ssh/sshd_config"),
                         sshd_before + "PasswordAuthentication yes\nAllowTcpForwarding yes\n")
        self.assertEqual(box.read("/etc/ssh/sshd_config.d/60-cloudimg-settings.conf"), "PasswordAuthentication yes\n")
        self.assertIn(["systemctl", "restart", "ssh"], box.calls())
        for copy in ["/home/ubuntu/.ssh/ubuntu-ssh", "/etc/kestro/ubuntu-ssh"]:
            stat = box.path(copy).stat()
            self.assertEqual((stat.st_uid, stat.st_gid, stat.st_mode & 0o777), (1000, 1000, 0o600), copy)
            self.assertEqual(box.read(copy), "PRIVATE KEY ubuntu-ssh\n")
        self.assertEqual(box.read("/home/ubuntu/master_inited.ini"), "aaaaaaa\n")
        # The share was mounted once and is gone again.
        self.assertEqual(len([c for c in box.calls("mount") if "-t" in c]), 1)
        self.assertIn(["umount", "/mnt/shared"], box.calls())
        self.assertEqual(box.read("/.sandbox/state/mounts"), "")

    def test_gives_up_after_the_full_wait_when_no_master_publishes(self):
        shared = self.new_dir()
        box = self.new_box(shared=shared)
        hosts_before = box.read("/etc/hosts")
        result = box.run(jumpserver_script(THREE_MASTERS))
        self.assert_ran(result, status=1)
        self.assertEqual(result.stdout.splitlines()[-1], "Failed to mount shared directory in 360 seconds.")
        self.assertEqual(sum(int(c[1]) for c in box.calls("sleep")), 360)
        self.assertFalse(box.exists("/etc/kestro/ubuntu-ssh"))
        self.assertFalse(box.exists("/home/ubuntu/.ssh/ubuntu-ssh"))
        self.assertEqual(box.read("/etc/hosts"), hosts_before)
        self.assertEqual(len([c for c in box.calls("mount") if "-t" in c]), 1)


if __name__ == "__main__":
    unittest.main()
