#!/usr/bin/env bash
# Checks the sources without changing them: `make lint`, and CTest's lint.* tests.
#   scripts/lint.sh            every check
#   scripts/lint.sh python     the named checks only
# A check is a function lint_NAME below; add one there and to `checks`.
set -euo pipefail
cd "$(dirname "$0")/.."

checks=(python cxx)

# The bench's Python, against .flake8.
lint_python() {
  flake8 bench tests tools fuzz scripts payloads
}

# The C and C++ sources, against .clang-format.
lint_cxx() {
  scripts/lint-cxx.sh
}

selected=("$@")
[ ${#selected[@]} -eq 0 ] && selected=("${checks[@]}")
status=0
for check in "${selected[@]}"; do
  if ! declare -F "lint_$check" >/dev/null; then
    echo "lint: no check '$check' (checks: ${checks[*]})" >&2
    exit 2
  fi
  "lint_$check" || { echo "lint: $check failed" >&2; status=1; }
done
exit $status
