#!/usr/bin/env bash
# Speed of korvel-find's search by thread count, against find(1), warm cache.
#
#   bench/bench_threads.sh [--quick] [--tree DIR] [--build DIR] [--runs N] [--usr DIR]
#
# --quick   100,000 files instead of 1,000,000
# --tree    an existing tree to use (default: generated under $KORVEL_BENCH_DIR,
#           /tmp/korvel-bench by default, and kept there for the next run)
# --build   build folder for an optimised korvel-find (default $KORVEL_BENCH_DIR/build)
# --runs    timed runs per command (default 5)
# --usr     the second, real tree (default /usr)
#
# Reports, in one run each: korvel-find in duplicate mode (--null) on 1, 2, 4, 8 and
# all threads with its peak memory, `find ROOT -xdev -printf '%f\t%h\t%s\t%T@\n'`,
# both again on two processors (taskset -c 0,1), and both on /usr. Medians.
set -euo pipefail
. "$(dirname "$0")/common.sh"
files=1000000 quick=100000 tree="" build="$base/build"
count=runs runs=5
usr=/usr
bench_option() {
  case "$1" in
    --usr) usr=${2-} took=2 ;;
  esac
}
bench_options "$@"
bench_need hyperfine python3 cmake ninja taskset /usr/bin/time
bench_prepare
ncpu=$(nproc)
[ "$ncpu" -gt 16 ] && ncpu=16
fmt='%f\t%h\t%s\t%T@\n'

echo "warming the cache ..."
for root in "$tree" "$usr"; do
  for _ in 1 2; do find "$root" -xdev -printf "$fmt" >/dev/null 2>&1 || true; done
  "$kf" --null "$root" >/dev/null
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

threads=$(printf '%s\n' 1 2 4 8 "$ncpu" | awk -v n="$ncpu" '$1 <= n && !seen[$1]++' | tr '\n' ' ')
args=()
for n in $threads; do args+=(-n "t$n" "'$kf' --threads=$n --null '$tree' >/dev/null"); done
args+=(-n find "find '$tree' -xdev -printf '$fmt' >/dev/null")
echo "timing the tree ..."
hyperfine --warmup 1 --runs "$runs" --export-json "$tmp/tree.json" "${args[@]}" >/dev/null
echo "timing on two processors ..."
hyperfine --warmup 1 --runs "$runs" --export-json "$tmp/two.json" \
  -n kf "taskset -c 0,1 '$kf' --null '$tree' >/dev/null" \
  -n find "taskset -c 0,1 find '$tree' -xdev -printf '$fmt' >/dev/null" >/dev/null
echo "timing $usr ..."
hyperfine --warmup 1 --runs "$runs" --export-json "$tmp/usr.json" \
  -n kf "'$kf' --null '$usr' >/dev/null" \
  -n find "find '$usr' -xdev -printf '$fmt' >/dev/null 2>&1 || true" >/dev/null
for n in $threads; do
  /usr/bin/time -v "$kf" --threads="$n" --null "$tree" >/dev/null 2>"$tmp/peak$n"
done

python3 - "$tmp" "$threads" "$tree" "$usr" <<'EOF'
import json, re, sys
tmp, threads, tree, usr = sys.argv[1], sys.argv[2].split(), sys.argv[3], sys.argv[4]
def med(name):
    return {r["command"]: r["median"] for r in json.load(open(f"{tmp}/{name}.json"))["results"]}
t, two, u = med("tree"), med("two"), med("usr")
print(f"\ntree: {tree}\n")
print("| threads | korvel-find | x find -printf | peak memory |")
print("|---|---|---|---|")
for n in threads:
    peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", open(f"{tmp}/peak{n}").read())
    mib = int(peak.group(1)) / 1024 if peak else float("nan")
    print(f"| {n} | {t['t' + n]:.3f} s | {t['t' + n] / t['find']:.3f} | {mib:.1f} MiB |")
print(f"| find -printf | {t['find']:.3f} s | 1 | |")
print(f"\ntwo processors: korvel-find {two['kf']:.3f} s, find {two['find']:.3f} s, "
      f"ratio {two['kf'] / two['find']:.3f}")
print(f"{usr}: korvel-find {u['kf']:.3f} s, find {u['find']:.3f} s, "
      f"ratio {u['kf'] / u['find']:.3f}")
print(f"all threads: ratio {t['t' + threads[-1]] / t['find']:.3f}")
EOF
