#!/usr/bin/env bash
# Checks the C++ sources against .clang-format without rewriting them:
#   scripts/lint-cxx.sh          every C and C++ source git tracks (also: --all)
#   scripts/lint-cxx.sh FILE...  those files
# Exits non-zero, naming each file and line clang-format would change.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

if [ $# -eq 0 ] || [ "$1" = --all ]; then
  mapfile -t files < <(git ls-files '*.cc' '*.h' '*.c')
else
  files=("$@")
fi

if ! command -v clang-format > /dev/null; then
  echo "lint-cxx: clang-format is not installed (scripts/setup.sh installs it)" >&2
  exit 2
fi

clang-format --dry-run --Werror --style=file "${files[@]}"
