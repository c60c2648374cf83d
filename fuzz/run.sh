#!/usr/bin/env bash
# Runs one fuzz target.
#   run.sh replay BIN DIR...                  every file in the DIRs once
#   run.sh brief  BIN SECONDS WORK DIR...     a short run from the DIRs
#   run.sh long   BIN SECONDS JOBS WORK DIR...  JOBS processes side by side
#   run.sh all    BUILD SECONDS JOBS TARGET...  `long` for every target at once
# New inputs go to WORK, findings to WORK/findings/; the kept DIRs are only read.
# Prints the number of executions; exits non-zero on a finding.
set -uo pipefail

mode=$1 bin=$2
shift 2

existing_dirs() { for d in "$@"; do [ -d "$d" ] && echo "$d"; done; }

fuzz_args() # WORK
{
  mkdir -p "$1/corpus" "$1/findings"
  echo -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$1/findings/"
}

executions() # LOG...
{
  awk '/^stat::number_of_executed_units:/ { n += $2 } END { print n + 0 }' "$@"
}

case $mode in
replay)
  mapfile -t files < <(find $(existing_dirs "$@") -type f | sort)
  if [ ${#files[@]} -eq 0 ]; then
    echo "no kept inputs"
    exit 0
  fi
  "$bin" -runs=1 "${files[@]}" 2>&1 | tail -n 3
  status=${PIPESTATUS[0]}
  echo "replayed ${#files[@]} inputs"
  exit "$status"
  ;;
brief)
  seconds=$1 work=$2
  shift 2
  log=$work/brief.log
  mkdir -p "$work"
  "$bin" $(fuzz_args "$work") -max_total_time="$seconds" "$work/corpus" \
    $(existing_dirs "$@") >"$log" 2>&1
  status=$?
  [ $status -eq 0 ] || tail -n 40 "$log"
  echo "$(basename "$bin"): $(executions "$log") executions in ${seconds}s"
  exit $status
  ;;
long)
  seconds=$1 jobs=$2 work=$3
  shift 3
  mkdir -p "$work"
  pids=()
  for j in $(seq 1 "$jobs"); do
    "$bin" $(fuzz_args "$work") -max_total_time="$seconds" -seed="$j" "$work/corpus" \
      $(existing_dirs "$@") >"$work/long-$j.log" 2>&1 &
    pids+=($!)
  done
  status=0
  for p in "${pids[@]}"; do wait "$p" || status=1; done
  [ $status -eq 0 ] || grep -h -A20 'ERROR\|SUMMARY\|deadly signal' "$work"/long-*.log | head -n 60
  echo "$(basename "$bin"): $(executions "$work"/long-*.log) executions in ${seconds}s on $jobs processes"
  exit $status
  ;;
all)
  build=$bin seconds=$1 jobs=$2
  shift 2
  here=$(dirname "$0")
  status=0
  pids=()
  for t in "$@"; do
    "$0" long "$build/fuzz/clang/fuzz_$t" "$seconds" "$jobs" "$build/fuzz/work/$t" \
      "$here/corpus/$t" "$here/regressions/$t" >"$build/fuzz/long-$t.out" 2>&1 &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || status=1; done
  for t in "$@"; do cat "$build/fuzz/long-$t.out"; done
  exit $status
  ;;
*)
  echo "usage: run.sh replay|brief|long ..." >&2
  exit 2
  ;;
esac
