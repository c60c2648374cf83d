#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the board bench need.
# Idempotent: packages already present are left alone, so a second run does nothing.
set -euo pipefail

packages=(
  cmake make ninja-build g++ g++-multilib
  gcc-arm-none-eabi libstdc++-arm-none-eabi-dev picolibc-arm-none-eabi
  binutils-aarch64-linux-gnu
  qemu-system-arm
  googletest
  clang libclang-rt-14-dev
  libssl-dev
  python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
