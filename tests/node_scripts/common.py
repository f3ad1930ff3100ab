"""Shared pieces of the node-script tests: rendering a script through the builders, typical inputs,
and a TestCase base that owns temporary directories and skips when no sandbox can be built."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import sandbox

RENDER = os.environ.get("KESTRO_RENDER_NODE_SCRIPT", "")

STACK = {
    "efs_dns": "fs-0123456789abcdef0.efs.us-east-1.amazonaws.com",
    "stack_uid": "k8s-abcdefghijklm",
    "region": "us-east-1",
    "init_start_time": "2025-06-01T12:34:56.123456+00:00",
}
OPERATOR_KEY = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHBsYWluLWtleQ operator@laptop"
# Quotes, $, backquotes, ;, a line break and a command substitution that would leave a file behind.
HOSTILE_KEY = ("ssh-ed25519 AAAA\"x\" 'y' $HOME `touch /tmp/pwned-tick`; touch /tmp/pwned-semi\n"
               "$(touch /tmp/pwned-subst) \\n it's")
LB_DNS = "k8s-abcdefghijklm-lb-0123456789abcdef.elb.us-east-1.amazonaws.com"


def render(kind, **inputs):
    """The script text of builder `kind` ("nat", "jumpserver", "master", "worker") for `inputs`."""
    request = json.dumps(dict(kind=kind, **inputs))
    result = subprocess.run([RENDER], input=request, capture_output=True, text=True, check=True)
    return result.stdout


def master_script(suffix, **overrides):
    inputs = dict(STACK, master_suffix=suffix, ssh_public_key=OPERATOR_KEY, internal_lb_dns="",
                  cni_name="calico")
    inputs.update(overrides)
    return render("master", **inputs)


def worker_script(suffix="abcdefghi", **overrides):
    inputs = dict(STACK, suffix=suffix, kata_enabled=False)
    inputs.update(overrides)
    return render("worker", **inputs)


def jumpserver_script(masters, key=OPERATOR_KEY):
    return render("jumpserver", ssh_public_key=key, efs_dns=STACK["efs_dns"], master_hostnames=masters)


_SANDBOX_REASON = None


def sandbox_reason():
    global _SANDBOX_REASON
    if _SANDBOX_REASON is None:
        _SANDBOX_REASON = sandbox.unavailable_reason() or ""
    return _SANDBOX_REASON


class NodeScriptTest(unittest.TestCase):
    """Skips without the render tool or a working sandbox; hands out fresh temporary directories."""

    needs_sandbox = True

    def setUp(self):
        if not RENDER or not os.path.exists(RENDER):
            self.skipTest("KESTRO_RENDER_NODE_SCRIPT does not name the built render_node_script")
        if self.needs_sandbox and sandbox_reason():
            self.skipTest(sandbox_reason())
        self._tmp = Path(tempfile.mkdtemp(prefix="kestro-node-"))
        self.addCleanup(shutil.rmtree, self._tmp, ignore_errors=True)
        self._count = 0

    def new_dir(self):
        self._count += 1
        path = self._tmp / str(self._count)
        path.mkdir()
        return path

    def new_box(self, shared=None, node="node"):
        return sandbox.Sandbox(self.new_dir(), shared=shared, node=node)

    def assert_ran(self, result, status=0):
        self.assertEqual(result.returncode, status, f"stdout:\n{result.stdout}\nstderr:\n{result.stderr}")


def _unit(description, after, script, restart, output, requires=None, environment=None):
    lines = ["[Unit]", f"Description={description}", f"After={after}"]
    if requires:
        lines.append(f"Requires={requires}")
    lines += ["", "[Service]"]
    if environment:
        lines.append(f"Environment={environment}")
    lines += [f"ExecStart=/usr/bin/python3 -u /etc/kestro/scripts/{script}", f"Restart={restart}", "RestartSec=5",
              f"StandardOutput={output}", f"StandardError={output}", "", "[Install]", "WantedBy=multi-user.target", ""]
    return "\n".join(lines)


DAEMON = "kestro-service-daemon.service"
# The node services' unit files, as they must land in /etc/systemd/system/.
MASTER_UNITS = {
    DAEMON: _unit("Kestro Service Daemon", "network.target", "kestro_service_daemon.py", "always",
                  "append:/var/log/kestro-service-daemon.log"),
    "kestro-node-cleaner.service": _unit("Kestro Cluster Node Cleaner", DAEMON, "cluster_node_cleaner.py",
                                         "on-failure", "append:/var/log/kestro-node-cleaner.log", requires=DAEMON),
    "kestro-auto-scaler.service": _unit("Kestro Cluster AutoScaler", DAEMON, "cluster_autoscaler.py",
                                        "on-failure", "append:/var/log/kestro-auto-scaler.log", requires=DAEMON),
    "kestro-event-monitor.service": _unit("Kestro Resource Event Monitor", DAEMON, "event_monitor.py",
                                          "on-failure", "append:/var/log/kestro-event-monitor.log", requires=DAEMON),
    "kestro-node-scanner.service": _unit("Kestro Cluster Node Scanner", "network.target", "cluster_node_scanner.py",
                                         "always", "append:/var/log/kestro-node-scanner.log",
                                         environment="KUBECONFIG=/etc/kubernetes/admin.conf"),
    "kestro-log-cleaner.service": _unit("Kestro Log Cleaner", "local-fs.target", "log_cleaner.py", "always",
                                        "file:/var/log/kestro-log-cleaner.log"),
}
WORKER_UNITS = {
    "kestro-log-cleaner.service": MASTER_UNITS["kestro-log-cleaner.service"],
    "kestro-volume-scanner.service": _unit("Kestro Volume Scanner and Modifier", "network.target",
                                           "volume_scanner.py", "always", "append:/var/log/kestro-volume-scanner.log"),
    "kestro-spot-detector.service": _unit("Kestro Spot Interruption Detector", "network.target", "spot_detector.py",
                                          "always", "append:/var/log/kestro-spot-detector.log"),
    "kestro-auto-mount.service": "[Unit]\nDescription=Kestro Auto Mount Service\nAfter=local-fs.target\n"
                                 "Requires=local-fs.target\n\n[Service]\nType=oneshot\n"
                                 "ExecStart=/etc/kestro/scripts/auto_mount.sh\nRemainAfterExit=true\n\n"
                                 "[Install]\nWantedBy=basic.target\n",
}


def stack_metadata_text():
    return ('{\n    "stack_id": "%s",\n    "region": "%s",\n    "init_start": "%s"\n}\n'
            % (STACK["stack_uid"], STACK["region"], STACK["init_start_time"]))
