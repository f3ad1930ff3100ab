#!/usr/bin/env bash
# Throughput of `kestro-cmd sftp put|get` against OpenSSH's own `sftp` client, same sshd, same run.
#
#   sudo bench/sftp/run_bench.sh [path/to/kestro-cmd] [size in MiB, default 1024] [rounds, default 3]
#
# Runs as root inside private mount and network namespaces (re-executing itself under `unshare`):
# sshd listens on the namespace's own loopback, the user's home is a scratch directory (through a
# copy of /etc/passwd bound over the original), so the real ~/.ssh and ~/.kestro are never touched.
# The server side uses the sftp-server that Debian and Ubuntu nodes run. Prints one line per transfer
# (seconds, MB/s, peak resident memory of the client) and the median ratios.
set -euo pipefail

KESTRO_CMD=$(realpath "${1:-build/kestro_cmd/kestro-cmd}")
SIZE_MB=${2:-1024}
ROUNDS=${3:-3}

if [[ -z "${KESTRO_BENCH_INSIDE:-}" ]]; then
  [[ $(id -u) -eq 0 ]] || { echo "run as root (namespaces, sshd)"; exit 2; }
  [[ -x "$KESTRO_CMD" ]] || { echo "kestro-cmd not found at $KESTRO_CMD"; exit 2; }
  exec env KESTRO_BENCH_INSIDE=1 unshare --mount --net --fork "$0" "$KESTRO_CMD" "$SIZE_MB" "$ROUNDS"
fi

SFTP_SERVER=/usr/lib/openssh/sftp-server
[[ -x $SFTP_SERVER ]] || SFTP_SERVER=internal-sftp
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/kestro-sftp-bench-XXXXXX")
mount --make-rprivate /
# Files live in memory (the source, two remote copies and one local copy), so the figures are those of
# the SSH and SFTP path, not of the disk under it. KESTRO_BENCH_ON_DISK=1 keeps them on disk instead.
if [[ -z "${KESTRO_BENCH_ON_DISK:-}" ]]; then
  mount -t tmpfs -o size=$((SIZE_MB * 4 + 256))m kestro-sftp-bench "$SCRATCH"
fi
trap 'kill $(cat "$SCRATCH/sshd.pid" 2>/dev/null) 2>/dev/null; rm -rf "${SCRATCH:?}"/*; umount "$SCRATCH" 2>/dev/null; rmdir "$SCRATCH"' EXIT
HOME_DIR=$SCRATCH/home
mkdir -p "$HOME_DIR/.ssh" "$SCRATCH/remote" "$SCRATCH/local" /run/sshd

user=$(id -un)
awk -F: -v OFS=: -v u="$user" -v h="$HOME_DIR" '$1 == u { $6 = h } { print }' /etc/passwd > "$SCRATCH/passwd"
mount --bind "$SCRATCH/passwd" /etc/passwd
export HOME=$HOME_DIR
ip link set lo up

ssh-keygen -q -t ed25519 -N '' -f "$HOME_DIR/.ssh/id_ed25519"
ssh-keygen -q -t ed25519 -N '' -f "$SCRATCH/host_key"
cp "$HOME_DIR/.ssh/id_ed25519.pub" "$SCRATCH/authorized_keys"
cat > "$SCRATCH/sshd_config" <<CONFIG
ListenAddress 127.0.0.1:22
HostKey $SCRATCH/host_key
AuthorizedKeysFile $SCRATCH/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
Subsystem sftp $SFTP_SERVER
PidFile $SCRATCH/sshd.pid
CONFIG
/usr/sbin/sshd -f "$SCRATCH/sshd_config"
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/22) 2>/dev/null && break; sleep 0.05; done
ssh-keyscan -t ed25519 127.0.0.1 > "$HOME_DIR/.ssh/known_hosts" 2>/dev/null

echo "Writing a ${SIZE_MB} MiB test file ..."
head -c $((SIZE_MB * 1024 * 1024)) /dev/urandom > "$SCRATCH/local/data.bin"
BYTES=$(stat -c %s "$SCRATCH/local/data.bin")
TARGET=(--host 127.0.0.1 --user "$user" --ssh-private-key-path "$HOME_DIR/.ssh/id_ed25519")

# Runs "$@" and prints "seconds peak_kib". Dirty pages of the previous step are flushed first, so a
# transfer does not pay for the one before it.
measure() {
  sync
  /usr/bin/time -f "%e %M" -o "$SCRATCH/time" "$@" > /dev/null 2> "$SCRATCH/stderr" ||
    { cat "$SCRATCH/stderr" "$SCRATCH/time"; exit 1; }
  cat "$SCRATCH/time"
}
sftp_batch() { printf '%s\n' "$1" > "$SCRATCH/batch"; measure sftp -q -b "$SCRATCH/batch" "$user@127.0.0.1"; }

declare -A results
for round in $(seq "$ROUNDS"); do
  rm -f "$SCRATCH/remote/"* "$SCRATCH/local/back.bin"
  results[kestro_put]+="$(measure "$KESTRO_CMD" sftp "${TARGET[@]}" --action put \
      --local "$SCRATCH/local/data.bin" --remote "$SCRATCH/remote/k.bin")"$'\n'
  results[openssh_put]+="$(sftp_batch "put $SCRATCH/local/data.bin $SCRATCH/remote/o.bin")"$'\n'
  results[kestro_get]+="$(measure "$KESTRO_CMD" sftp "${TARGET[@]}" --action get \
      --local "$SCRATCH/local/back.bin" --remote "$SCRATCH/remote/k.bin")"$'\n'
  rm -f "$SCRATCH/local/back.bin"
  results[openssh_get]+="$(sftp_batch "get $SCRATCH/remote/o.bin $SCRATCH/local/back.bin")"$'\n'
  cmp -s "$SCRATCH/local/data.bin" "$SCRATCH/remote/k.bin" || { echo "kestro put corrupted the copy"; exit 1; }
  echo "round $round done"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo
printf '%-12s %8s %10s %12s\n' client "median s" "MB/s" "peak RSS MiB"
for key in kestro_put openssh_put kestro_get openssh_get; do
  secs=$(echo -n "${results[$key]}" | awk '{ print $1 }' | median)
  peak=$(echo -n "${results[$key]}" | awk '{ print $2 }' | sort -n | tail -1)
  awk -v k="$key" -v s="$secs" -v b="$BYTES" -v p="$peak" \
    'BEGIN { printf "%-12s %8.2f %10.1f %12.1f\n", k, s, b / s / 1e6, p / 1024 }'
  declare "secs_$key=$secs"
done
echo
awk -v ko="$secs_kestro_put" -v oo="$secs_openssh_put" -v kg="$secs_kestro_get" -v og="$secs_openssh_get" \
  'BEGIN { printf "put ratio (kestro MB/s / OpenSSH MB/s): %.2f\nget ratio (kestro MB/s / OpenSSH MB/s): %.2f\n",
           oo / ko, og / kg }'
