#!/usr/bin/env bash
# Checks the C++ sources against .clang-format without rewriting them:
#   scripts/lint-cxx.sh          the files listed below
#   scripts/lint-cxx.sh --all    every C++ source git tracks
#   scripts/lint-cxx.sh FILE...  those files
# Exits non-zero, naming each file and line clang-format would change.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

# The files kept in the format so far. The rest of the tree is formatted in
# one commit of its own; after it, --all is the check.
formatted=(
  server/src/addr.h
  server/src/kip_strings.h
  server/src/ARCH-arm/reboot.cc
)

if [ $# -eq 0 ]; then
  files=("${formatted[@]}")
elif [ "$1" = --all ]; then
  mapfile -t files < <(git ls-files '*.cc' '*.h')
else
  files=("$@")
fi

if ! command -v clang-format > /dev/null; then
  echo "lint-cxx: clang-format is not installed (scripts/setup.sh installs it)" >&2
  exit 2
fi

clang-format --dry-run --Werror --style=file "${files[@]}"
