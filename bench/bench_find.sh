#!/usr/bin/env bash
# Benchmark of korvel-find against find(1) on a generated tree, warm cache.
#
#   bench/bench_find.sh [--quick] [--tree DIR] [--build DIR] [--runs N]
#
# --quick   100,000 files instead of 1,000,000
# --tree    an existing tree to use (default: generated under $KORVEL_BENCH_DIR,
#           /tmp/korvel-bench by default, and kept there for the next run)
# --build   build folder for an optimised korvel-find (default $KORVEL_BENCH_DIR/build)
# --runs    timed runs per command (default 7)
#
# Reports the median wall time of each command, the ratios, and korvel-find's peak
# memory.
set -euo pipefail
. "$(dirname "$0")/common.sh"
files=1000000 quick=100000 tree="" build="$base/build"
count=runs runs=7
bench_options "$@"
bench_need hyperfine python3 cmake ninja /usr/bin/time
bench_prepare

echo "warming the cache ..."
for _ in 1 2; do find "$tree" -xdev -printf '%f\t%h\t%s\t%T@\n' >/dev/null; done
"$kf" --null "$tree" >/dev/null

json=$(mktemp)
trap 'rm -f "$json" "$json.time"' EXIT
printf_fmt='%f\t%h\t%s\t%T@\n'
hyperfine --warmup 1 --runs "$runs" --export-json "$json" \
  -n "korvel-find --null" "'$kf' --null '$tree' >/dev/null" \
  -n "find -printf | sort -f" "find '$tree' -xdev -printf '$printf_fmt' | LC_ALL=C sort -f >/dev/null" \
  -n "find -printf" "find '$tree' -xdev -printf '$printf_fmt' >/dev/null"

/usr/bin/time -v "$kf" --null "$tree" >/dev/null 2>"$json.time"
peak_kb=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$json.time")

python3 - "$json" "$peak_kb" "$tree" <<'EOF'
import json, sys
data = json.load(open(sys.argv[1]))
med = {r["command"]: r["median"] for r in data["results"]}
kf, fs, fp = med["korvel-find --null"], med["find -printf | sort -f"], med["find -printf"]
peak = int(sys.argv[2]) / 1024.0
print()
print(f"tree:                    {sys.argv[3]}")
print(f"korvel-find --null:      {kf:.3f} s (median)")
print(f"find -printf | sort -f:  {fs:.3f} s (median)")
print(f"find -printf:            {fp:.3f} s (median)")
print(f"ratio to find -printf:   {kf / fp:.2f}")
print(f"ratio to find | sort:    {kf / fs:.2f}")
print(f"korvel-find peak memory: {peak:.1f} MiB")
EOF
