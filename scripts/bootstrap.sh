#!/usr/bin/env bash
# Installs what a fresh machine lacks to build, test and benchmark the project.
# Safe to run any number of times: it installs only the packages still missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  protobuf-compiler libprotobuf-dev
  libcli11-dev nlohmann-json3-dev
  libsgutils2-dev sg3-utils sigrok-cli gtkwave xvfb x11-apps imagemagick
  dpkg-dev file man-db bsdextrautils
  strace attr acl xfsprogs e2fsprogs libssl-dev jq zstd qemu-utils lintian mandoc
)

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "bootstrap: all packages present"
  exit 0
fi

echo "bootstrap: installing ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
