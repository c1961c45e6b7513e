#!/usr/bin/env bash
# korvel-find beside find(1) on trees of every shape, in interleaved rounds: duplicate
# mode (paths only with --null; sizes and times too in the table it prints by default)
# on all processors, on two (taskset -c 0,1) and on one (taskset -c 0), each next to
# find under the same processors, matching mode on all; medians and korvel-find's peak
# memory. With --peers, the same for fd (names only), bfs and czkawka_cli.
#
#   bench/bench_speed.sh [--quick] [--files N] [--shapes LIST] [--tree DIR] [--build DIR]
#                        [--rounds N] [--cold] [--peers ROOT]
#
# --quick   100,000 files instead of 1,000,000
# --files   files in each generated tree (the camera tree has half as many again)
# --shapes  comma-separated shapes of make_tree.py to generate and measure (default
#           home,levels,camera,wide,deep,mixed); trees are made under $KORVEL_BENCH_DIR
#           (/tmp/korvel-bench by default) and kept there for the next run
# --tree    one existing tree to measure instead
# --build   build folder for an optimised korvel-find (default $KORVEL_BENCH_DIR/build)
# --rounds  rounds of every command (default 7); the median of each is reported
# --cold    also with the page cache dropped before each run (root only), 3 rounds:
#           korvel-find (both outputs) and fd on all, two and one processor, find on all
# --peers   a root folder holding other programs to compare with: usr/bin/fdfind (or
#           fd), bfs and czkawka_cli, each used where present; they run in it by
#           chroot, each tree bound at its own path in a private mount namespace (root
#           only). Without it, an fd found on the PATH is used.
set -euo pipefail
. "$(dirname "$0")/common.sh"
files=1000000 quick=100000 tree="" build="$base/build"
count=rounds rounds=7
shapes=home,levels,camera,wide,deep,mixed
cold=0
peers=""
bench_option() {
  case "$1" in
    --cold) cold=1 took=1 ;;
    --files) files=${2:-} took=2 ;;
    --shapes) shapes=${2:-} took=2 ;;
    --peers) peers=$(realpath "${2:-.}") took=2 ;;
  esac
}
bench_options "$@"
bench_need python3 cmake ninja taskset find
if [ -n "$peers" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "bench_speed.sh: --peers needs root (chroot)" >&2; exit 2; }
  [ -d "$peers/usr/bin" ] || { echo "bench_speed.sh: $peers holds no usr/bin" >&2; exit 2; }
  bench_need unshare chroot mount
fi

# The trees: the one given, or one of each shape.
trees=()
if [ -n "$tree" ]; then
  trees=("given=$(realpath "$tree")")
else
  IFS=, read -r -a list <<<"$shapes"
  for shape in "${list[@]}"; do
    n=$files
    [ "$shape" = camera ] && n=$((files * 3 / 2))
    tree=""
    bench_shape_tree "$shape" "$n"
    trees+=("$shape=$(realpath "$tree")")
  done
fi
bench_prepare

fd=""
if [ -z "$peers" ]; then
  fd=$(command -v fdfind || command -v fd || true)
fi

echo "warming the cache ..."
for entry in "${trees[@]}"; do
  t=${entry#*=}
  find "$t" -xdev -printf '%f\t%h\t%s\t%T@\n' >/dev/null
  "$kf" --null "$t" >/dev/null
done

run=(python3 -u - "$kf" "$rounds" "$cold" "$fd" "$peers" "$base" "${trees[@]}")
[ -n "$peers" ] && run=(unshare -m --propagation private "${run[@]}")
"${run[@]}" <<'PYEOF'
import os, statistics, subprocess, sys, time

kf, rounds, cold, fd, peers, base = sys.argv[1:7]
rounds, cold = int(rounds), cold == "1"
trees = [a.split("=", 1) for a in sys.argv[7:]]
configs = [("all", None), ("two", "0,1"), ("one", "0")]
fmt = "%f\t%h\t%s\t%T@\n"

def in_peers(prog):
    """The command running prog in the peers' root, or None when it is not there."""
    if not peers:
        return None
    for name in prog:
        if os.access(os.path.join(peers, "usr/bin", name), os.X_OK):
            return ["chroot", peers, "/usr/bin/" + name]
    return None

fd_cmd = in_peers(["fdfind", "fd"]) or ([fd] if fd else None)
bfs_cmd = in_peers(["bfs"])
cz_cmd = in_peers(["czkawka_cli"])

def commands(tree):
    """(name, argv, processor sets) of every command measured on tree."""
    find = ["find", tree, "-xdev", "-printf", fmt]
    # --null prints paths only, as fd does; the table sizes and times too, as find does.
    cmds = [("korvel-find --null", [kf, "--null", tree], True),
            ("korvel-find (table)", [kf, tree], True),
            ("find -printf", find, True)]
    if fd_cmd:
        cmds.append(("fd -u (names only)", fd_cmd + ["-u", "--one-file-system", ".", tree], True))
    if bfs_cmd:
        cmds.append(("bfs -printf", bfs_cmd + [tree, "-xdev", "-printf", fmt], True))
    if cz_cmd:
        cmds.append(("czkawka_cli dup -s NAME", cz_cmd + ["dup", "-s", "NAME", "-d", tree], True))
    cmds.append(("korvel-find --matching", [kf, "--null", "--matching", tree], False))
    return cmds

def run(argv, drop=False):
    """Wall time and peak resident memory (MiB) of one run, output thrown away."""
    if drop:
        subprocess.run(["sync"], check=True)
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    t = time.perf_counter() - t0
    if status != 0 and "czkawka" not in " ".join(argv):  # it exits 11 on duplicates found
        sys.exit(f"{' '.join(argv)} failed: {status}")
    return t, ru.ru_maxrss / 1024.0

def on(cpus, argv):
    return (["taskset", "-c", cpus] if cpus else []) + argv

def measure(cases, n, drop=False):
    times = {k: [] for k, _ in cases}
    peaks = {k: [] for k, _ in cases}
    for _ in range(n):  # interleaved: every command once a round
        for k, argv in cases:
            t, m = run(argv, drop)
            times[k].append(t)
            peaks[k].append(m)
    return {k: (statistics.median(times[k]), max(peaks[k])) for k, _ in cases}

def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]

def table(title, cmds, res, cfgs, ref):
    print(title)
    print(f"{'':28}" + "".join(f"{c + ' processor' + ('s' if c != 'one' else ''):>29}" for c, _ in cfgs))
    for name, _, multi in cmds:
        cells = []
        for c, _ in cfgs:
            r = res.get((name, c))
            if r is None:
                cells.append(f"{'':>29}")
                continue
            t, m = r
            x = t / res[(ref, c)][0] if (ref, c) in res else float("nan")
            mem = f"{m:6.0f}M" if name.startswith("korvel") else " " * 7
            cells.append(f"{t:9.3f}s {x:7.3f}x {mem:>9}")
        print(f"{name:28}" + "".join(cells))

for shape, tree in trees:
    if peers:
        inside = os.path.join(peers, tree.lstrip("/"))
        os.makedirs(inside, exist_ok=True)
        subprocess.run(["mount", "--bind", tree, inside], check=True)
    info = ""
    if os.path.exists(tree + ".info"):
        info = open(tree + ".info").read().strip()
    cmds = commands(tree)
    cases = []
    for name, argv, multi in cmds:
        for c, cpus in (configs if multi else configs[:1]):
            cases.append(((name, c), on(cpus, argv)))
    if cold:
        # The cold rounds of the shape before dropped this tree's cache too.
        run(["find", tree, "-xdev", "-printf", fmt])
        run([kf, "--null", tree])
    before = load()
    res = measure(cases, rounds)
    print(f"\n{shape}: {tree} ({info})")
    table(f"warm cache, {rounds} interleaved rounds, medians, x find; load {before} before, {load()} after",
          cmds, res, configs, "find -printf")
    if not cold:
        continue
    if os.geteuid() != 0 or not os.access("/proc/sys/vm/drop_caches", os.W_OK):
        print("cold cache: not measured (the page cache cannot be dropped here)")
        continue
    ccmds = [c for c in cmds if c[0] in ("korvel-find --null", "korvel-find (table)",
                                         "fd -u (names only)", "find -printf")]
    cases = []
    for name, argv, _ in ccmds:
        for c, cpus in (configs[:1] if name == "find -printf" else configs):
            cases.append(((name, c), on(cpus, argv)))
    before = load()
    res = measure(cases, 3, drop=True)
    table(f"cold cache (dropped before each run), 3 rounds, medians, x fd; load {before} before, {load()} after",
          ccmds, res, configs, "fd -u (names only)")
PYEOF
