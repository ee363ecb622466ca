#!/usr/bin/env bash
# Installs everything the build and the tests need, from Debian's archive.
# Idempotent: packages already present are skipped; sudo is used when not root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi libnewlib-dev
  libstdc++-arm-none-eabi-dev
  libunicorn-dev libelf-dev zlib1g-dev
  device-tree-compiler
  libgtest-dev googletest
  libcli11-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# --no-install-recommends keeps out the 1.5 GB C++ library multilib of the cross toolchain:
# the firmware is freestanding and links no C++ library code.
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
