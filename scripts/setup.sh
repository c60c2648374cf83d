#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the board bench need.
# Idempotent: packages already present are left alone, so a second run does nothing.
#
#   scripts/setup.sh            install what is missing (with sudo when not root)
#   scripts/setup.sh --dry-run  only say what it would install, and from which suite
set -euo pipefail

dry_run=0
case "${1:-}" in
  --dry-run) dry_run=1 ;;
  "") ;;
  *) echo "usage: scripts/setup.sh [--dry-run]" >&2; exit 2 ;;
esac

packages=(
  cmake make ninja-build g++ g++-multilib
  gcc-arm-none-eabi libstdc++-arm-none-eabi-dev picolibc-arm-none-eabi
  binutils-aarch64-linux-gnu
  qemu-system-arm gdb-multiarch
  googletest
  clang libclang-rt-14-dev clang-format
  libssl-dev zlib1g-dev liblz4-dev
  librsvg2-bin
  python3 flake8
  dpkg-dev file lintian
  gdb-multiarch
)

# The board bench needs QEMU 10.0 or later: older versions let unaligned accesses with the MMU
# off through (the boards fault) and have no raspi4b. Debian 12 carries it in bookworm-backports.
qemu_min_major=10
backports_packages=(qemu-system-arm qemu-system-common qemu-system-data)
backports_list=/etc/apt/sources.list.d/ignistart-backports.sources

qemu_major() {
  command -v qemu-system-aarch64 >/dev/null 2>&1 || return 0
  { qemu-system-aarch64 --version 2>/dev/null || true; } | sed -n 's/.*version \([0-9]*\)\..*/\1/p' | head -n 1
}

major=$(qemu_major)
need_backports=0
if [ -z "$major" ] || [ "$major" -lt "$qemu_min_major" ]; then
  need_backports=1
fi

missing=()
for p in "${packages[@]}"; do
  # QEMU itself comes from backports when the distribution's own is too old.
  [ "$need_backports" -eq 1 ] && [ "$p" = qemu-system-arm ] && continue
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

codename=$( (. /etc/os-release && echo "${VERSION_CODENAME:-}") 2>/dev/null || true)
if [ ${#missing[@]} -eq 0 ] && [ "$need_backports" -eq 0 ]; then
  [ "$dry_run" -eq 1 ] && echo "setup: nothing to install (QEMU $major)"
  exit 0
fi

if [ "$dry_run" -eq 1 ]; then
  [ ${#missing[@]} -gt 0 ] && echo "setup: would install ${missing[*]}"
  [ "$need_backports" -eq 1 ] &&
    echo "setup: would install ${backports_packages[*]} from ${codename}-backports (QEMU ${major:-none} is older than $qemu_min_major)"
  exit 0
fi

# Root installs directly; anyone else through sudo, or is told what to install.
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "setup: not root and no sudo; as root, install these Debian packages:" >&2
    [ ${#missing[@]} -gt 0 ] && echo "  apt-get install ${missing[*]}" >&2
    [ "$need_backports" -eq 1 ] &&
      echo "  apt-get install -t ${codename}-backports ${backports_packages[*]}   (QEMU $qemu_min_major or later, from ${codename}-backports)" >&2
    exit 1
  fi
  sudo="sudo"
fi

# The address of the machine's own Debian archive: the URI of the apt entry that serves the
# distribution's main suite (deb822 .sources files first, then one-line lists).
debian_archive() {
  local codename=$1 f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v suite="$codename" '
      /^[[:space:]]*$/ { if (uri != "" && found) { print uri; exit } uri = ""; found = 0; next }
      /^URIs:/ { uri = $2 }
      /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) found = 1 }
      END { if (uri != "" && found) print uri }' "$f" | head -n 1
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v suite="$codename" '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i == suite) { for (j = 2; j < i; j++) if ($j !~ /^\[/ && $j !~ /\]$/) { print $j; exit } } }' "$f"
  done
}

add_backports() {
  [ -f "$backports_list" ] && return 0
  local archive
  archive=$(debian_archive "$codename" | head -n 1)
  if [ -z "$codename" ] || [ -z "$archive" ]; then
    echo "setup: no Debian archive found in apt's sources; install QEMU $qemu_min_major or later by hand" >&2
    exit 1
  fi
  echo "setup: adding ${codename}-backports from $archive"
  printf 'Types: deb\nURIs: %s\nSuites: %s-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$archive" "$codename" | $sudo tee "$backports_list" >/dev/null
}

updated=0
apt_update() {
  [ "$updated" -eq 1 ] && return 0
  $sudo apt-get update -qq
  updated=1
}

export DEBIAN_FRONTEND=noninteractive

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_update
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "$need_backports" -eq 1 ]; then
  add_backports
  updated=0
  apt_update
  echo "setup: installing ${backports_packages[*]} from ${codename}-backports (QEMU ${major:-none} is older than $qemu_min_major)"
  $sudo apt-get install -y -qq --no-install-recommends -t "${codename}-backports" "${backports_packages[@]}"
  major=$(qemu_major)
  if [ -z "$major" ] || [ "$major" -lt "$qemu_min_major" ]; then
    echo "setup: QEMU $qemu_min_major or later is needed, found ${major:-none}" >&2
    exit 1
  fi
fi
