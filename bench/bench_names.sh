#!/usr/bin/env bash
# The cost of the Unicode rule of names: korvel-find -0 against
# korvel-find --names unicode -0 on a generated tree, warm cache, both commands in one
# hyperfine run (interleaved only by hyperfine's order: run it twice to see the spread).
#
#   bench/bench_names.sh [--quick] [--tree DIR] [--build DIR] [--runs N]
#
# --quick   100,000 files instead of 1,000,000
# --tree    an existing tree to use (default: generated under $KORVEL_BENCH_DIR,
#           /tmp/korvel-bench by default, and kept there for the next run)
# --build   build folder for an optimised korvel-find (default $KORVEL_BENCH_DIR/build)
# --runs    timed runs per command (default 9)
#
# Reports both medians, their ratio, and how many names of the tree are not pure ASCII
# (only those are mapped by the rule).
set -euo pipefail
. "$(dirname "$0")/common.sh"
files=1000000 quick=100000 tree="" build="$base/build"
count=runs runs=9
bench_options "$@"
bench_need hyperfine python3 cmake ninja
bench_prepare

echo "warming the cache ..."
for _ in 1 2; do "$kf" -0 "$tree" >/dev/null; done

json=$(mktemp)
trap 'rm -f "$json"' EXIT
hyperfine -N --warmup 1 --runs "$runs" --export-json "$json" \
  -n ascii "$kf -0 $tree" \
  -n unicode "$kf --names unicode -0 $tree" >/dev/null
nonascii=$(LC_ALL=C find "$tree" -xdev -type f -name '*[! -~]*' | wc -l)

python3 - "$json" "$tree" "$nonascii" <<'PY'
import json, sys
med = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
print(f"tree:                 {sys.argv[2]} ({sys.argv[3]} names not pure ASCII)")
print(f"default rule:         {med['ascii']:.3f} s (median)")
print(f"--names unicode:      {med['unicode']:.3f} s (median)")
print(f"unicode / default:    {med['unicode'] / med['ascii']:.3f}")
PY
