#!/usr/bin/env bash
# Search time and stop latency on a tree of camera-style names, warm cache.
#
#   bench/bench_camera.sh [--quick] [--tree DIR] [--build DIR] [--runs N]
#
# --quick   150,000 files instead of 1,500,000
# --tree    an existing tree to use (default: generated under $KORVEL_BENCH_DIR,
#           /tmp/korvel-bench by default, and kept there for the next run)
# --build   build folder for an optimised korvel-find (default $KORVEL_BENCH_DIR/build)
# --runs    timed runs per command (default 5)
#
# The tree: 1,500 camera folders (DCIM/NNNCAMERA) of 1,000 files IMG_0000123.jpg each,
# the numbers of neighbouring folders overlapping (a third of the names are shared),
# so every name has the same first five bytes. Reports korvel-find in duplicate mode
# (--null) on all threads against `find ROOT -xdev -printf '%f\t%h\t%s\t%T@\n'`
# (hyperfine, medians), then the stop latency: ten runs of korvel-find (and ten of
# --reference-walk) interrupted with SIGINT at moments spread over a run, from the
# signal to the end of the process, worst and median.
set -euo pipefail
. "$(dirname "$0")/common.sh"
files=1500000 quick=150000 tree="" build="$base/build"
count=runs runs=5
bench_options "$@"
bench_need hyperfine python3 cmake ninja
if [ -z "$tree" ]; then
  tree="$base/camera-$files"
  if [ ! -e "$tree.done" ]; then
    rm -rf "$tree"
    echo "generating $files camera-style files in $tree ..."
    python3 - "$tree" "$files" <<'PY'
import os, sys
root, total = sys.argv[1], int(sys.argv[2])
per = 1000
for d in range(total // per):
    folder = os.path.join(root, "DCIM", "%03dCAMERA" % (100 + d % 900), "set%d" % (d // 900))
    os.makedirs(folder, exist_ok=True)
    for i in range(per):
        fd = os.open(os.path.join(folder, "IMG_%07d.jpg" % (d * 667 + i)), os.O_WRONLY | os.O_CREAT, 0o644)
        os.close(fd)
PY
    touch "$tree.done"
  fi
fi
tree_prepared=$tree
bench_prepare
tree=$tree_prepared
fmt='%f\t%h\t%s\t%T@\n'

echo "warming the cache ..."
for _ in 1 2; do find "$tree" -xdev -printf "$fmt" >/dev/null 2>&1 || true; done
"$kf" --null "$tree" >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo "timing ..."
hyperfine --warmup 1 --runs "$runs" --export-json "$tmp/t.json" \
  -n korvel-find "'$kf' --null '$tree' >/dev/null" \
  -n find "find '$tree' -xdev -printf '$fmt' >/dev/null" >/dev/null
python3 - "$tmp/t.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
k, f = r["korvel-find"]["median"], r["find"]["median"]
print("korvel-find --null: %.3f s   find -printf: %.3f s   ratio %.2f" % (k, f, k / f))
PY

echo "stop latency (ten SIGINTs spread over a run) ..."
python3 - "$kf" "$tree" <<'PY'
import signal, statistics, subprocess, sys, time
kf, tree = sys.argv[1], sys.argv[2]
for extra in ([], ["--reference-walk"]):
    cmd = [kf] + extra + ["--null", tree]
    t0 = time.monotonic()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
    whole = time.monotonic() - t0
    lat = []
    for k in range(10):
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
        time.sleep(whole * (k + 0.5) / 10)
        ts = time.monotonic()
        p.send_signal(signal.SIGINT)
        rc = p.wait()
        lat.append((time.monotonic() - ts, rc))
    ms = [x * 1000 for x, _ in lat]
    print("%-18s run %.2f s; SIGINT to exit: worst %.0f ms, median %.0f ms; exit codes %s"
          % (" ".join(extra) or "default", whole, max(ms), statistics.median(ms),
             sorted(set(rc for _, rc in lat))))
PY
