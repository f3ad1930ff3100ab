"""A throw-away machine for running a generated first-boot script for real.

Each Sandbox is a temporary directory that bubblewrap mounts as "/": the script sees its own /etc,
/home/ubuntu, /root, /var/log, /tmp, /opt, /mounted-data, /usr/local/bin and
/usr/lib/systemd/system, all plain files the test can read afterwards. The host's /usr is mounted
read-only, so coreutils, sed, awk, grep, tar, flock and bash are the real ones. Commands that would
touch the machine (apt-get, systemctl, kubeadm, mount, ssh-keygen, lsblk, LVM, curl, sleep, ...) are
stubs on PATH: each appends its argv to /.sandbox/calls.log and then runs the bash snippet in
/.sandbox/behave/<name> when there is one. Snippets keep machine state (disks, mounts, volumes) in
/.sandbox/state. /usr/bin/python3 is a stub too (the cluster-script download); "python3 -c" goes to
the real interpreter. Several sandboxes can share one host directory as /mnt/shared, which is how
the tests put masters, workers and the jump server on one "EFS".

Run one script by hand:
    python3 tests/node_scripts/sandbox.py --keep /tmp/box script.sh
then look at /tmp/box/root (the node's files) and /tmp/box/root/.sandbox/calls.log.
"""

import argparse
import os
import shlex
import shutil
import subprocess
import tempfile
from pathlib import Path

# Commands that only record their calls unless a behaviour is given.
RECORDING_STUBS = [
    "add-apt-repository", "apt-get", "apt-mark", "chattr", "dpkg", "git", "helm", "hostnamectl",
    "iptables", "kubectl", "lvextend", "mkfs", "modprobe", "nvidia-ctk", "pip", "pvresize",
    "reboot", "resize2fs", "snap", "sudo", "swapoff", "sysctl", "vgchange", "vgextend",
]

MOUNT_STATE = "/.sandbox/state/mounts"

DEFAULT_BEHAVIOURS = {
    # Machine facts.
    "ip": r"""
case "$1" in
  route) echo "default via 10.0.0.1 dev ens5@if3 proto dhcp src 10.0.1.5 metric 100" ;;
  -4) echo "2: ens5: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 9001"
      echo "    inet 10.0.1.5/24 metric 100 brd 10.0.1.255 scope global dynamic ens5" ;;
esac
""",
    "uname": r"""[ "$1" = -m ] && cat /.sandbox/state/machine 2> /dev/null || echo x86_64""",
    "lspci": r"""cat /.sandbox/state/lspci 2> /dev/null""",
    "iptables-save": r"""printf '%s\n' '*nat' '-A POSTROUTING -s 10.0.0.0/16 -o ens5 -j SNAT --to-source 10.0.1.5' COMMIT""",
    "containerd": r"""[ "$1 $2" = "config default" ] && cat /.sandbox/fixtures/containerd-default.toml""",
    "gpg": r"""
while [ $# -gt 0 ]; do [ "$1" = -o ] && { cat > "$2"; exit 0; }; shift; done
""",
    "ssh-keygen": r"""
while [ $# -gt 0 ]; do [ "$1" = -f ] && key=$2; shift; done
echo "PRIVATE KEY ${key##*/}" > "$key"
chmod 600 "$key"
echo "ssh-rsa AAAA${key##*/} generated" > "$key.pub"
""",
    # Downloads are served from /.sandbox/web, one file per URL (see Sandbox.serve).
    "curl": r"""
out=
url=
while [ $# -gt 0 ]; do
  case "$1" in
    -o) out=$2; shift ;;
    http*) url=$1 ;;
  esac
  shift
done
file=/.sandbox/web/$(printf '%s' "$url" | sed 's/[^A-Za-z0-9._-]/_/g')
[ -f "$file" ] || exit 22
if [ -n "$out" ]; then cp "$file" "$out"; else cat "$file"; fi
""",
    # kubeadm: init and join write admin.conf; join fails as many times as the state file says.
    "kubeadm": r"""
case "$1" in
  init)
    if [ "$2" = phase ]; then
      echo "[upload-certs] Using certificate key:"
      echo "certkey0123456789"
      exit 0
    fi
    mkdir -p /etc/kubernetes
    echo "admin.conf of $(cat /.sandbox/state/node)" > /etc/kubernetes/admin.conf
    echo "Your Kubernetes control-plane has initialized successfully!" ;;
  token)
    extra=
    for arg in "$@"; do [ "$arg" = --certificate-key ] && extra=" --control-plane --certificate-key certkey0123456789"; done
    echo "kubeadm join lb.example:6443 --token abcdef.0123456789abcdef --discovery-token-ca-cert-hash sha256:00$extra" ;;
  join)
    failures=$(cat /.sandbox/state/join_failures 2> /dev/null || echo 0)
    if [ "$failures" -gt 0 ]; then
      echo $((failures - 1)) > /.sandbox/state/join_failures
      echo "join attempt failed"
      exit 1
    fi
    mkdir -p /etc/kubernetes
    echo "admin.conf from join" > /etc/kubernetes/admin.conf
    echo "This node has joined the cluster" ;;
esac
""",
    # systemd starts the data-disk unit by running its script; everything else is recorded only.
    "systemctl": r"""
if [ "$1 $2" = "start kestro-auto-mount.service" ]; then
  /etc/kestro/scripts/auto_mount.sh >> /.sandbox/auto_mount.out 2>&1
  exit $?
fi
""",
    # The mount table lives in a state file that mount, umount and mountpoint share.
    "mount": r"""
state=/.sandbox/state/mounts
touch $state
if [ $# -eq 0 ]; then cat $state; exit 0; fi
case "$1" in
  -t)
    [ -f /.sandbox/state/nfs_fails ] && exit 32
    echo "${*: -2:1} on ${*: -1} type nfs4 (rw)" >> $state ;;
  --bind) echo "/dev/mapper/data_vg-data_lv on $3 type ext4 (rw)" >> $state ;;
  /dev/data_vg/data_lv)
    [ -f /.sandbox/state/lv ] || exit 32
    echo "/dev/mapper/data_vg-data_lv on $2 type ext4 (rw,relatime)" >> $state ;;
esac
""",
    "umount": r"""sed -i "\| on $1 |d" /.sandbox/state/mounts""",
    "mountpoint": r"""grep -qs " on ${*: -1} " /.sandbox/state/mounts""",
    # Disks and LVM: /.sandbox/state/disks holds the `lsblk -dno NAME,TYPE,MODEL` lines.
    "lsblk": r"""
case "$1" in
  -dno) cat /.sandbox/state/disks 2> /dev/null ;;
  -no) [ "$3" = /dev/nvme0n1p1 ] || exit 32; echo nvme0n1 ;;
  -nro) printf '%s\n' " " "nvme0n1 /boot/efi" "nvme0n1 /" " " ;;
esac
""",
    # /.sandbox/state/root_source replaces the device that df shows for / (e.g. /dev/root).
    "df": r"""
[ "$1" = / ] || exit 0
echo "Filesystem     1K-blocks    Used Available Use% Mounted on"
echo "$(cat /.sandbox/state/root_source 2> /dev/null || echo /dev/nvme0n1p1)  30298176 2936264  27345528  10% /"
""",
    "pvs": r"""grep -qsx "$1" /.sandbox/state/pvs""",
    "pvcreate": r"""echo "$1" >> /.sandbox/state/pvs""",
    "vgs": r"""[ -f /.sandbox/state/vg ]""",
    "vgcreate": r"""touch /.sandbox/state/vg""",
    "lvs": r"""[ -f /.sandbox/state/lv ]""",
    "lvcreate": r"""touch /.sandbox/state/lv""",
    "sleep": "",
}

STUB = r"""#!/bin/bash
name=${0##*/}
{ printf '%s' "$name"; for arg in "$@"; do printf ' %q' "$arg"; done; printf '\n'; } >> /.sandbox/calls.log
if [ -f "/.sandbox/behave/$name" ]; then
  source "/.sandbox/behave/$name"
  exit $?
fi
exit 0
"""

# The same stub as a bash function, handed to the script through the environment (bash imports
# BASH_FUNC_<name>%% variables): a stubbed command then costs no exec, which keeps the waits of 180
# attempts cheap. Behaviours run in a subshell, so their variables and `exit` stay theirs.
STUB_FUNCTION = r"""() {
  local name=$1 arg
  shift
  { printf '%s' "$name"; for arg in "$@"; do printf ' %q' "$arg"; done; printf '\n'; } >> /.sandbox/calls.log
  if [ -f "/.sandbox/behave/$name" ]; then (source "/.sandbox/behave/$name"); fi
}"""

PYTHON_STUB = r"""#!/bin/bash
if [ "$1" = -c ]; then exec /.sandbox/python-real "$@"; fi
{ printf 'python3'; for arg in "$@"; do printf ' %q' "$arg"; done; printf '\n'; } >> /.sandbox/calls.log
exit 0
"""

# containerd 1.7's default configuration, cut to the parts the scripts edit.
CONTAINERD_DEFAULT = """version = 2

[plugins]

  [plugins."io.containerd.grpc.v1.cri"]

    [plugins."io.containerd.grpc.v1.cri".containerd]
      default_runtime_name = "runc"

      [plugins."io.containerd.grpc.v1.cri".containerd.runtimes]

        [plugins."io.containerd.grpc.v1.cri".containerd.runtimes.runc]
          runtime_type = "io.containerd.runc.v2"

          [plugins."io.containerd.grpc.v1.cri".containerd.runtimes.runc.options]
            SystemdCgroup = false
"""

CONTAINERD_UNIT = """[Unit]
Description=containerd container runtime
Documentation=https://containerd.io
After=network.target local-fs.target dbus.service

[Service]
ExecStart=/usr/bin/containerd

[Install]
WantedBy=multi-user.target
"""

ETC_COPIES = ["passwd", "group", "nsswitch.conf", "ld.so.cache", "ld.so.conf", "ld.so.conf.d",
              "alternatives"]


def url_file_name(url):
    return "".join(c if c.isalnum() or c in "._-" else "_" for c in url)


def host_python():
    real = os.path.realpath("/usr/bin/python3")
    return real if os.path.exists(real) else None


def unavailable_reason():
    """Why sandboxes cannot run here, or None when they can."""
    if shutil.which("bwrap") is None:
        return "bubblewrap (bwrap) is not installed"
    if host_python() is None:
        return "/usr/bin/python3 is missing"
    with tempfile.TemporaryDirectory() as tmp:
        box = Sandbox(Path(tmp))
        result = box.run("chown ubuntu:ubuntu /home/ubuntu && touch /mounted-data/probe", timeout=30)
        if result.returncode != 0:
            return "bwrap cannot build the sandbox here (needs root): " + result.stderr.strip()
    return None


class Sandbox:
    """One node. `base` must be an empty directory that the caller owns and removes."""

    def __init__(self, base, shared=None, node="node"):
        self.base = Path(base)
        self.root = self.base / "root"
        self.shared = Path(shared) if shared else None
        self.usr_local_bin = self.base / "usr-local-bin"
        self.systemd_units = self.base / "usr-lib-systemd-system"
        for directory in [self.usr_local_bin, self.systemd_units]:
            directory.mkdir(parents=True)
        self._make_etc()
        for directory in ["home/ubuntu/.ssh", "root", "var/log", "var/lib", "tmp", "opt",
                          "mounted-data", "mnt/shared", ".sandbox/bin", ".sandbox/behave",
                          ".sandbox/state", ".sandbox/web", ".sandbox/fixtures"]:
            (self.root / directory).mkdir(parents=True, exist_ok=True)
        (self.root / "tmp").chmod(0o1777)
        self.write("/home/ubuntu/.bashrc", "# ~/.bashrc\n")
        self.write("/.sandbox/state/node", node + "\n")
        self.write("/.sandbox/calls.log", "")
        self.write("/.sandbox/fixtures/containerd-default.toml", CONTAINERD_DEFAULT)
        (self.systemd_units / "containerd.service").write_text(CONTAINERD_UNIT)
        self._make_stubs()

    # --- set-up -----------------------------------------------------------------------------

    def _make_etc(self):
        etc = self.root / "etc"
        etc.mkdir(parents=True)
        for name in ETC_COPIES:
            source = Path("/etc") / name
            if source.is_dir():
                shutil.copytree(source, etc / name, symlinks=True)
            elif source.exists():
                shutil.copy2(source, etc / name)
        if "\nubuntu:" not in "\n" + (etc / "passwd").read_text():
            with open(etc / "passwd", "a") as passwd:
                passwd.write("ubuntu:x:1000:1000:Ubuntu:/home/ubuntu:/bin/bash\n")
            with open(etc / "group", "a") as group:
                group.write("ubuntu:x:1000:\n")
        for directory in ["ssh/sshd_config.d", "systemd/system", "apt/sources.list.d",
                          "modules-load.d", "sysctl.d"]:
            (etc / directory).mkdir(parents=True)
        (etc / "ssh/sshd_config").write_text("Include /etc/ssh/sshd_config.d/*.conf\nKbdInteractiveAuthentication no\n")
        (etc / "ssh/sshd_config.d/60-cloudimg-settings.conf").write_text("PasswordAuthentication no\n")
        (etc / "fstab").write_text("LABEL=cloudimg-rootfs / ext4 discard,commit=30,errors=remount-ro 0 1\n"
                                   "/swap.img none swap sw 0 0\n")
        (etc / "hosts").write_text("127.0.0.1 localhost\n")
        (etc / "sysctl.conf").write_text("# /etc/sysctl.conf\n")

    def _make_stubs(self):
        bin_dir = self.root / ".sandbox/bin"
        stub = bin_dir / ".stub"
        stub.write_text(STUB)
        stub.chmod(0o755)
        for name in RECORDING_STUBS + list(DEFAULT_BEHAVIOURS):
            (bin_dir / name).symlink_to(".stub")
        for name, snippet in DEFAULT_BEHAVIOURS.items():
            if snippet:
                self.behave(name, snippet)
        python_stub = self.base / "python3-stub"
        python_stub.write_text(PYTHON_STUB)
        python_stub.chmod(0o755)
        (self.root / ".sandbox/python-real").touch()

    def behave(self, command, snippet):
        """Replaces what the stub `command` does after recording its call (a bash snippet)."""
        self.write("/.sandbox/behave/" + command, snippet)

    def serve(self, url, content):
        """Makes the curl stub answer `url` with `content` (bytes or text)."""
        target = self.root / ".sandbox/web" / url_file_name(url)
        target.write_bytes(content if isinstance(content, bytes) else content.encode())

    # --- files ------------------------------------------------------------------------------

    def path(self, node_path):
        """The host path of a path on the node."""
        if node_path.startswith("/mnt/shared/") and self.shared:
            return self.shared / node_path[len("/mnt/shared/"):]
        if node_path.startswith("/usr/local/bin/"):
            return self.usr_local_bin / node_path[len("/usr/local/bin/"):]
        if node_path.startswith("/usr/lib/systemd/system/"):
            return self.systemd_units / node_path[len("/usr/lib/systemd/system/"):]
        return self.root / node_path.lstrip("/")

    def write(self, node_path, content):
        target = self.path(node_path)
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(content)

    def read(self, node_path):
        return self.path(node_path).read_text()

    def exists(self, node_path):
        return self.path(node_path).exists()

    def calls(self, command=None):
        """The recorded calls, each as its argv list (command name first)."""
        lines = self.read("/.sandbox/calls.log").splitlines()
        calls = [shlex.split(line) for line in lines]
        return [c for c in calls if command is None or c[0] == command]

    # --- running ----------------------------------------------------------------------------

    def command(self, script_path="/.sandbox/script.sh"):
        args = ["bwrap", "--bind", str(self.root), "/", "--ro-bind", "/usr", "/usr",
                "--bind", str(self.usr_local_bin), "/usr/local/bin",
                "--bind", str(self.systemd_units), "/usr/lib/systemd/system"]
        for name in ["bin", "sbin", "lib", "lib32", "lib64", "libx32"]:
            host = Path("/") / name
            if host.is_symlink():
                # A later run finds the link that bwrap left in the root on the first one.
                if not (self.root / name).is_symlink():
                    args += ["--symlink", os.readlink(host), "/" + name]
            elif host.is_dir():
                args += ["--ro-bind", str(host), "/" + name]
        args += ["--ro-bind", host_python(), "/.sandbox/python-real",
                 "--ro-bind", str(self.base / "python3-stub"), "/usr/bin/python3"]
        if self.shared:
            args += ["--bind", str(self.shared), "/mnt/shared"]
        args += ["--dev", "/dev", "--proc", "/proc", "--unshare-pid", "--unshare-net",
                 "--die-with-parent", "--clearenv", "--setenv", "BASH_FUNC_sandbox_stub%%", STUB_FUNCTION]
        for name in RECORDING_STUBS + list(DEFAULT_BEHAVIOURS):
            args += ["--setenv", f"BASH_FUNC_{name}%%", f'() {{ sandbox_stub {name} "$@"; }}']
        args += ["--setenv", "PATH", "/.sandbox/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin",
                 "--setenv", "HOME", "/root", "--setenv", "LANG", "C.UTF-8",
                 "--chdir", "/", "/bin/bash", script_path]
        return args

    def start(self, script):
        """Starts `script` as the node's first-boot script; returns the Popen (text mode)."""
        self.write("/.sandbox/script.sh", script)
        return subprocess.Popen(self.command(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def run(self, script, timeout=300):
        """Runs `script` to its end; returns a CompletedProcess with returncode, stdout, stderr."""
        process = self.start(script)
        try:
            stdout, stderr = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            raise
        return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)


def main():
    parser = argparse.ArgumentParser(description="Run one first-boot script in a sandbox.")
    parser.add_argument("script", help="the script file")
    parser.add_argument("--keep", metavar="DIR", help="an empty directory to keep the sandbox in")
    parser.add_argument("--shared", metavar="DIR", help="a host directory to mount as /mnt/shared")
    options = parser.parse_args()
    base = Path(options.keep) if options.keep else Path(tempfile.mkdtemp(prefix="node-sandbox-"))
    base.mkdir(parents=True, exist_ok=True)
    box = Sandbox(base, shared=options.shared)
    result = box.run(Path(options.script).read_text(), timeout=600)
    print(result.stdout, end="")
    print(result.stderr, end="")
    print(f"exit status {result.returncode}; node files under {box.root}; calls in {box.root}/.sandbox/calls.log")
    raise SystemExit(result.returncode)


if __name__ == "__main__":
    main()
