#!/usr/bin/env bash
# korvel-find beside find(1) on one tree, in interleaved rounds: duplicate mode on all
# processors, on one (taskset -c 0) and on two (taskset -c 0,1), matching mode on all,
# each next to find under the same processors; medians and korvel-find's peak memory.
#
#   bench/bench_speed.sh [--quick] [--tree DIR] [--build DIR] [--rounds N] [--cold]
#
# --quick   100,000 files instead of 1,000,000
# --tree    an existing tree to use (default: generated under $KORVEL_BENCH_DIR,
#           /tmp/korvel-bench by default, and kept there for the next run)
# --build   build folder for an optimised korvel-find (default $KORVEL_BENCH_DIR/build)
# --rounds  rounds of every command (default 7); the median of each is reported
# --cold    also korvel-find, find and fd (fdfind) with the page cache dropped before
#           each run (root only: echo 3 > /proc/sys/vm/drop_caches); 3 rounds
set -euo pipefail
. "$(dirname "$0")/common.sh"
files=1000000 quick=100000 tree="" build="$base/build"
count=rounds rounds=7
cold=0
bench_option() {
  case "$1" in
    --cold) cold=1 took=1 ;;
  esac
}
bench_options "$@"
bench_need python3 cmake ninja taskset find
bench_prepare
fd=$(command -v fdfind || command -v fd || true)

echo "warming the cache ..."
for _ in 1 2; do find "$tree" -xdev -printf '%f\t%h\t%s\t%T@\n' >/dev/null; done
"$kf" --null "$tree" >/dev/null

python3 - "$kf" "$tree" "$rounds" "$cold" "$fd" <<'PYEOF'
import os, statistics, subprocess, sys, time

kf, tree, rounds, cold, fd = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1", sys.argv[5]
find = ["find", tree, "-xdev", "-printf", "%f\t%h\t%s\t%T@\n"]

def run(argv, drop=False):
    """Wall time and peak resident memory (MiB) of one run, output thrown away."""
    if drop:
        subprocess.run(["sync"], check=True)
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    t = time.perf_counter() - t0
    if status != 0:
        sys.exit(f"{argv[0]} failed: {status}")
    return t, ru.ru_maxrss / 1024.0

def rows(cases, n, drop=False):
    times = {name: [] for name, _ in cases}
    peaks = {name: [] for name, _ in cases}
    for _ in range(n):  # interleaved: every command once a round
        for name, argv in cases:
            t, m = run(argv, drop)
            times[name].append(t)
            peaks[name].append(m)
    return {name: (statistics.median(times[name]), max(peaks[name])) for name, _ in cases}

def on(cpus, argv):
    return (["taskset", "-c", cpus] if cpus else []) + argv

with open("/proc/loadavg") as f:
    load_before = f.read().split()[0]
configs = [("all processors", None), ("one processor", "0"), ("two processors", "0,1")]
cases = []
for label, cpus in configs:
    cases.append((f"duplicates, {label}", on(cpus, [kf, "--null", tree])))
    cases.append((f"find, {label}", on(cpus, find)))
cases.append(("matching, all processors", [kf, "--null", "--matching", tree]))
res = rows(cases, rounds)
with open("/proc/loadavg") as f:
    load_after = f.read().split()[0]

print(f"\ntree {tree}; {rounds} interleaved rounds, medians; load average {load_before} before, {load_after} after")
print(f"{'':34} {'wall':>8} {'x find':>7} {'peak':>10}")
for label, _ in configs:
    kt, km = res[f"duplicates, {label}"]
    ft, _ = res[f"find, {label}"]
    print(f"{'korvel-find --null, ' + label:34} {kt:7.3f}s {kt / ft:7.3f} {km:7.1f} MiB")
    print(f"{'find -printf, ' + label:34} {ft:7.3f}s")
mt, mm = res["matching, all processors"]
ft, _ = res["find, all processors"]
print(f"{'korvel-find --matching --null':34} {mt:7.3f}s {mt / ft:7.3f} {mm:7.1f} MiB")

if cold:
    if os.geteuid() != 0 or not os.access("/proc/sys/vm/drop_caches", os.W_OK):
        print("\ncold cache: not measured (the page cache cannot be dropped here)")
    else:
        cases = [("korvel-find --null", [kf, "--null", tree]), ("find -printf", find)]
        if fd:
            cases.append(("fd -u --one-file-system", [fd, "-u", "--one-file-system", ".", tree]))
        res = rows(cases, 3, drop=True)
        print("\ncold cache (dropped before each run), 3 rounds, medians")
        for name, _ in cases:
            print(f"{name:34} {res[name][0]:7.3f}s")
PYEOF
