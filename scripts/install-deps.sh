#!/usr/bin/env bash
# Installs what building and testing need, and nothing that is already there.
# Safe to run again: with everything present it only asks dpkg and python.
set -euo pipefail

DEBIAN_PACKAGES=(
  cmake ninja-build ccache g++ pkg-config make
  nlohmann-json3-dev libpugixml-dev libcurl4-openssl-dev libssl-dev
  libboost-dev libssh-dev libzip-dev libgtest-dev libgmock-dev
  openssh-server openssh-client shellcheck curl wrk iproute2 util-linux bubblewrap
)

missing=()
for pkg in "${DEBIAN_PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]})); then
  echo "[*] Installing Debian packages: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The cloud test bed needs an interpreter that imports moto and boto3. Prefer the one that already does.
python_bin=""
for candidate in python3 python3.11 /usr/bin/python3; do
  if command -v "$candidate" >/dev/null 2>&1 &&
     "$candidate" -c 'import moto, boto3, botocore, flask, werkzeug' >/dev/null 2>&1; then
    python_bin=$(command -v "$candidate")
    break
  fi
done
if [[ -z "$python_bin" ]]; then
  echo "[*] Installing moto[server] and boto3 with pip"
  python3 -m pip install --quiet 'moto[server]>=5,<6' boto3
fi
exit 0
