#!/usr/bin/env bash
# Speed of korvel-find's printing of the results, warm cache, output to /dev/null and
# into a pipe.
#
#   bench/bench_print.sh [--quick] [--tree DIR] [--build DIR] [--runs N] [--format F]
#
# --quick   100,000 files instead of 1,000,000
# --tree    an existing tree to use (default: generated under $KORVEL_BENCH_DIR,
#           /tmp/korvel-bench by default, and kept there for the next run)
# --build   build folder for an optimised korvel-find (default $KORVEL_BENCH_DIR/build)
# --runs    runs per row (default 5)
# --format  --null (default), --tsv or --human
#
# For matching and duplicate mode on one, four and all processors (taskset), reports
# the medians of the printing phase, of the whole run and korvel-find's peak memory
# (the last two from runs without perf).
# The printing phase is timed from the first to the end of the last write to standard
# output, seen by perf through the write system call's tracepoints (needs root or
# perf_event_paranoid <= -1); the formatting of the first chunk before the first write
# is not in it.
set -euo pipefail
. "$(dirname "$0")/common.sh"
files=1000000 quick=100000 tree="" build="$base/build"
count=runs runs=5
format=--null
bench_option() {
  case "$1" in
    --format) format=${2-} took=2 ;;
  esac
}
bench_options "$@"
[ "$format" = "--human" ] && format=""
bench_need perf python3 cmake ninja taskset /usr/bin/time
bench_prepare

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One run: "print_seconds wall_seconds peak_kib" on standard output.
# $1 processors, $2 sink (null or pipe), the rest korvel-find's arguments.
one_run() {
  local cpus=$1 sink=$2
  shift 2
  local out=">/dev/null"
  [ "$sink" = pipe ] && out="| cat >/dev/null"
  # The whole run and its peak without perf, then the printing under perf.
  local t0 t1
  t0=$(date +%s.%N)
  eval "taskset -c $cpus /usr/bin/time -f %M -o '$work/peak' '$kf' $* $out"
  t1=$(date +%s.%N)
  eval "taskset -c $cpus perf record -q -e syscalls:sys_enter_write,syscalls:sys_exit_write \
    -o '$work/perf.data' '$kf' $* $out"
  local print
  print=$(perf script -i "$work/perf.data" -F comm,tid,time,event,trace 2>/dev/null |
    python3 -c '
import sys
first = last = None
writers = set()
for line in sys.stdin:
    parts = line.split()
    if len(parts) < 4 or not parts[0].startswith("korvel-find"):
        continue
    t = float(parts[2].rstrip(":"))
    if "sys_enter_write" in line and "fd: 0x00000001" in line:
        writers.add(parts[1])
        first = t if first is None else first
    elif "sys_exit_write" in line and parts[1] in writers:
        last = t
print(f"{last - first:.4f}" if first is not None and last is not None else "nan")')
  echo "$print $(echo "$t1 - $t0" | bc) $(cat "$work/peak")"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo "warming the cache ..."
"$kf" --null --matching "$tree" >/dev/null
all=$(nproc)
printf '\n%-10s %-10s %-6s %10s %10s %10s\n' mode cpus sink print_s run_s peak_MiB
for mode in --matching duplicates; do
  margs="$format"
  [ "$mode" = --matching ] && margs="$margs --matching"
  for cpus in 0 0-3 "0-$((all - 1))"; do
    for sink in null pipe; do
      : >"$work/rows"
      for _ in $(seq "$runs"); do one_run "$cpus" "$sink" "$margs '$tree'" >>"$work/rows"; done
      p=$(awk '{print $1}' "$work/rows" | median)
      w=$(awk '{print $2}' "$work/rows" | median)
      m=$(awk '{print $3}' "$work/rows" | median)
      printf '%-10s %-10s %-6s %10.4f %10.3f %10.1f\n' "${mode#--}" "$cpus" "$sink" "$p" "$w" \
        "$(echo "$m / 1024" | bc -l)"
    done
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
