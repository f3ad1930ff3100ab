"""Every variant of every first-boot script is valid bash and passes shellcheck, and so do the scripts
they write to the node (auto_mount.sh, the GPU operator installer)."""

import re
import shutil
import subprocess
import unittest

from common import HOSTILE_KEY, LB_DNS, NodeScriptTest, jumpserver_script, master_script, render, worker_script

HOSTILE_KEY_VARIANT = "-hostile-key"
THREE_MASTERS = [["10.0.1.10", "master-aaaaaaa"], ["10.0.2.10", "master-bbbbbbb"], ["10.0.3.10", "master-ccccccc"]]


def embedded_script(text, path):
    """The here-document that writes `path`."""
    match = re.search(r"cat > " + re.escape(path) + r" <<'EOF'\n(.*?\n)EOF\n", text, re.S)
    return match.group(1)


class ScriptChecksTest(NodeScriptTest):
    needs_sandbox = False

    def variants(self):
        worker_kata = worker_script(kata_enabled=True)
        master_ha = master_script("aaaaaaa", internal_lb_dns=LB_DNS, master_count=3)
        return {
            "nat": render("nat", nat_suffix="abc1234"),
            "jumpserver-no-masters": jumpserver_script([]),
            "jumpserver-three-masters" + HOSTILE_KEY_VARIANT: jumpserver_script(THREE_MASTERS, key=HOSTILE_KEY),
            "master-single-calico" + HOSTILE_KEY_VARIANT: master_script("aaaaaaa", ssh_public_key=HOSTILE_KEY),
            "master-single-flannel": master_script("aaaaaaa", cni_name="flannel"),
            "master-ha-calico": master_ha,
            "master-ha-flannel-two": master_script("aaaaaaa", internal_lb_dns=LB_DNS, cni_name="flannel",
                                                   master_count=2),
            "worker": worker_script(),
            "worker-kata": worker_kata,
            "worker-kata-pinned": worker_script(kata_enabled=True, kata_sha256_amd64="ab" * 32,
                                                fabric_manager_sha256="cd" * 32),
            "auto_mount.sh": embedded_script(worker_kata, "/etc/kestro/scripts/auto_mount.sh"),
            "helm_install_gpu_operator.sh": embedded_script(
                master_ha, "/etc/kestro/scripts/helm_install_gpu_operator.sh"),
        }

    def test_every_variant_is_valid_bash_and_passes_shellcheck(self):
        files, hostile_key_files = [], []
        for name, text in self.variants().items():
            self.assertTrue(text.startswith("#!/bin/bash\n"), name)
            self.assertTrue(text.endswith("\n"), name)
            self.assertNotIn("{{", text, name)
            path = self.new_dir() / (name + ".sh")
            path.write_text(text)
            (hostile_key_files if HOSTILE_KEY_VARIANT in name else files).append(str(path))
            syntax = subprocess.run(["bash", "-n", str(path)], capture_output=True, text=True)
            self.assertEqual(syntax.returncode, 0, f"{name}: {syntax.stderr}")
        if shutil.which("shellcheck") is None:
            self.skipTest("shellcheck is not installed")
        # Every finding, down to style, fails the test. The one exception: a key holding $ or backquotes
        # draws SC2016 ("expressions don't expand in single quotes"), and not expanding is the point.
        for names, exclude in [(files, []), (hostile_key_files, ["--exclude=SC2016"])]:
            check = subprocess.run(["shellcheck", "--severity=style", *exclude, *names],
                                   capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)


if __name__ == "__main__":
    unittest.main()
