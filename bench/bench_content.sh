#!/usr/bin/env bash
# korvel-find --content against the content-duplicate finders on Debian and against a
# plain read of the bytes that must be read, warm and cold cache, then an independent
# check of korvel-find's classes with cmp.
#
#   bench/bench_content.sh [--quick] [--tree DIR] [--build DIR] [--rounds N] [--no-fdupes]
#
# --quick      20,000 names instead of 1,000,000
# --tree       an existing tree (default: made by make_content_tree.py under
#              $KORVEL_BENCH_DIR, /tmp/korvel-bench by default, and kept there)
# --build      build folder for an optimised korvel-find (default $KORVEL_BENCH_DIR/build)
# --rounds     rounds of each kind (default 5); every round runs each command once, in
#              turn, so that a change of the machine's load meets them all
# --no-fdupes  leave fdupes out (it reads every file of a size met twice, whole)
#
# Cold rounds drop the page cache before each command (needs root). Prints the median
# wall time of each command, the ratios against the fastest other tool and against
# the plain read, the peak memory, the machine and its load.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
base=${KORVEL_BENCH_DIR:-/tmp/korvel-bench}
files=1000000
tree=""
build="$base/build"
rounds=5
fdupes=true
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) files=20000 ;;
    --tree) tree=$2; shift ;;
    --build) build=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --no-fdupes) fdupes=false ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) echo "bench_content.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
. "$here/common.sh"
bench_need python3 cmake ninja jdupes rdfind cmp /usr/bin/time
$fdupes && bench_need fdupes
mkdir -p "$base"
if [ -z "$tree" ]; then
  tree="$base/content-$files"
  if [ ! -e "$tree.done" ]; then
    rm -rf "$tree"
    echo "generating $files names in $tree ..."
    python3 "$here/make_content_tree.py" "$tree" "$files" | tee "$tree.info"
    touch "$tree.done"
  fi
fi
bench_prepare
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The bytes that must be read: every file of a name group that shares its size with
# another file (not a hard link of it) of its group.
"$kf" --content --tsv "$tree" >"$work/classes.tsv"
python3 - "$work/classes.tsv" "$work/needed" <<'PY'
import collections, sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1], encoding="utf-8", errors="surrogateescape")][1:]
sets = collections.defaultdict(dict)
for r in rows:
    if r[9] in ("identical", "unique") and int(r[3]) > 0:
        sets[(r[6], r[3])].setdefault(r[8], r[2])
with open(sys.argv[2], "wb") as out:
    for files in sets.values():
        if len(files) > 1:
            for p in files.values():
                out.write(p.encode("utf-8", "surrogateescape") + b"\0")
PY
needed_bytes=$(xargs -0 -r stat -c %s <"$work/needed" | awk '{s += $1} END {print s + 0}')

names=(korvel jdupes rdfind)
$fdupes && names+=(fdupes)
names+=(read)
run() {
  case "$1" in
    korvel) "$kf" --content --null "$tree" >/dev/null ;;
    jdupes) jdupes -r -q "$tree" >/dev/null ;;
    rdfind) (cd "$work" && rdfind -dryrun true -outputname "$work/rdfind.txt" "$tree" >/dev/null) ;;
    fdupes) fdupes -r -q "$tree" >/dev/null ;;
    read) xargs -0 -r cat <"$work/needed" >/dev/null ;;
  esac
}
timed() {  # seconds of one run of $1
  local t0 t1
  t0=$(date +%s.%N)
  run "$1"
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}
: >"$work/times"
for kind in warm cold; do
  [ "$kind" = cold ] && [ "$(id -u)" != 0 ] && { echo "cold rounds need root: skipped"; continue; }
  [ "$kind" = warm ] && for n in "${names[@]}"; do run "$n"; done  # the cache filled once
  for ((r = 0; r < rounds; r++)); do
    for ((k = 0; k < ${#names[@]}; k++)); do
      n=${names[(k + r) % ${#names[@]}]}
      if [ "$kind" = cold ]; then sync; echo 3 >/proc/sys/vm/drop_caches; fi
      echo "$kind $n $(timed "$n")" >>"$work/times"
    done
  done
done
/usr/bin/time -v "$kf" --content --null "$tree" >/dev/null 2>"$work/kf.time"
/usr/bin/time -v "$kf" --null "$tree" >/dev/null 2>"$work/names.time"
peak() { awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$1"; }

echo
echo "tree: $tree ($(cat "$tree.info" 2>/dev/null || echo given)); needed bytes: $needed_bytes"
echo "machine: $(nproc) processors, $(awk '/MemTotal/ {print int($2 / 1048576)}' /proc/meminfo) GiB," \
  "$(lsblk -dno NAME,ROTA,MODEL "$(df --output=source "$tree" | tail -1)" 2>/dev/null || echo disk unknown);" \
  "load before/after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work/times" <<'PY'
import collections, statistics, sys
t = collections.defaultdict(list)
for line in open(sys.argv[1]):
    kind, name, secs = line.split()
    t[(kind, name)].append(float(secs))
for kind in ("warm", "cold"):
    med = {n: statistics.median(v) for (k, n), v in t.items() if k == kind}
    if not med:
        continue
    tools = [n for n in med if n not in ("korvel", "read")]
    best = min(tools, key=lambda n: med[n])
    print("%s cache, median of %d:" % (kind, len(t[(kind, "korvel")])))
    for n, s in sorted(med.items(), key=lambda x: x[1]):
        print("  %-8s %8.2f s" % (n, s))
    print("  korvel / fastest tool (%s): %.3f   korvel / plain read: %.2f"
          % (best, med["korvel"] / med[best], med["korvel"] / med["read"]))
PY
echo "peak memory: korvel-find --content $(peak "$work/kf.time") KiB, names only $(peak "$work/names.time") KiB"

# The independent check: cmp of every file called identical with the first of its
# class, and of up to 2000 pairs of one size called different.
python3 - "$work/classes.tsv" <<'PY'
import collections, random, subprocess, sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1], encoding="utf-8", errors="surrogateescape")][1:]
classes = collections.defaultdict(list)
for r in rows:
    if r[9] in ("identical", "unique"):
        classes[(r[6], r[7])].append(r)
bad = same = diff = 0
def cmp(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0
by_size = collections.defaultdict(list)
for (g, c), members in classes.items():
    files = {m[8]: m[2] for m in members}
    first = next(iter(files.values()))
    for p in list(files.values())[1:]:
        same += 1
        if not cmp(first, p):
            bad += 1; print("called identical, differ:", first, p)
    by_size[(g, members[0][3])].append(first)
pairs = [(a, b) for reps in by_size.values() for i, a in enumerate(reps) for b in reps[i + 1:]]
random.Random(1).shuffle(pairs)
for a, b in pairs[:2000]:
    diff += 1
    if cmp(a, b):
        bad += 1; print("called different, equal:", a, b)
print("check: %d files called identical and %d pairs called different compared with cmp: %d wrong"
      % (same, diff, bad))
sys.exit(1 if bad else 0)
PY
