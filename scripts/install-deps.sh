#!/usr/bin/env bash
# Installs everything the build and the tests need, from Debian's archive.
# Idempotent: packages already present are skipped; sudo is used when not root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi libnewlib-dev
  libstdc++-arm-none-eabi-dev
  libunicorn-dev libelf-dev zlib1g-dev
  libcli11-dev nlohmann-json3-dev
  device-tree-compiler
  libgtest-dev googletest
)
# The sanitized build (SANITIZE=1) with GCC needs nothing more: GCC's own library package brings
# its AddressSanitizer and UndefinedBehaviorSanitizer runtimes. A clang build (CXX=clang++)
# needs the compiler and, for SANITIZE=1, clang's runtimes.
case "${CXX:-}" in
  *clang*) packages+=(clang libclang-rt-dev) ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

# sudo clears the environment: the front-end setting goes on the command line.
apt=(env DEBIAN_FRONTEND=noninteractive apt-get)
if [ "$(id -u)" -ne 0 ]; then apt=(sudo "${apt[@]}"); fi

echo "install-deps: updating the package lists"
"${apt[@]}" update -qq
echo "install-deps: installing ${missing[*]}"
# apt shows what it fetches and sets up; on a terminal also its progress bar, in a log only lines.
progress=(-o Dpkg::Progress-Fancy=1)
if [ ! -t 1 ]; then progress=(-q); fi
# --no-install-recommends keeps out the 1.5 GB C++ library multilib of the cross toolchain:
# the firmware is freestanding and links no C++ library code.
"${apt[@]}" install -y --no-install-recommends "${progress[@]}" "${missing[@]}"
