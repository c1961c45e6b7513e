#!/usr/bin/env bash
# The desktop program timed as a person sees it: from the release of the mouse button on
# START to the results dialog on screen with its rows drawn, in duplicate mode, next to
# korvel-find --null on the same tree, in interleaved rounds; medians.
#
#   bench/bench_gui.sh [--quick] [--tree DIR] [--build DIR] [--rounds N]
#
# --quick   100,000 files instead of 1,000,000
# --tree    an existing tree to use (default: generated under $KORVEL_BENCH_DIR,
#           /tmp/korvel-bench by default, and kept there for the next run)
# --build   build folder for an optimised korvel and korvel-find
#           (default $KORVEL_BENCH_DIR/build-gui)
# --rounds  rounds (default 7), after one that only warms up
#
# It runs its own Xvfb with openbox. The path is typed into the search dialog and START
# clicked with xdotool; bench/paint_watch sees the button's release (raw input events)
# and then reads the left pane of the results list from the screen every 2 ms until the
# picture has stayed the same for a second; "painted" is the first reading equal to
# that picture. Each figure carries its uncertainty: the time since the reading before
# (2 to 3 ms). The program's resident memory is read once the picture has settled,
# with the results open. The results dialog is closed with Escape between rounds.
set -euo pipefail
. "$(dirname "$0")/common.sh"
files=1000000 quick=100000 tree="" build="$base/build-gui"
count=rounds rounds=7
bench_options "$@"
bench_need python3 cmake ninja Xvfb openbox xdotool xwininfo xprop
bench_tree
tree=$(realpath "$tree")
build=$(realpath -m "$build")
echo "building korvel, korvel-find and paint_watch (Release) in $build ..."
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" korvel korvel-find paint_watch >/dev/null
kf="$build/korvel-find"
watch="$build/bench/paint_watch"

work=$(mktemp -d /tmp/korvel-bench-gui-XXXXXX)
xpid="" wmpid="" kpid=""
cleanup() {
  [ -n "$kpid" ] && kill "$kpid" 2>/dev/null || true
  x_stop
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "bench_gui.sh: $*" >&2
  exit 1
}

. "$repo/scripts/xsession.sh"
x_wait=300  # a million rows take a while
x_start "$work" "$work" || fail "$x_error"

# The screen point of the middle of a control (dialog units from the lower left) of a
# dialog of dlgcx x dlgcy units shown in window $1: sets PX, PY.
point_du() {
  local win=$1 x=$2 y=$3 cx=$4 cy=$5 dlgcx=$6 dlgcy=$7 X Y W H
  eval "$(xwininfo -id "$win" | awk '/Absolute upper-left X:/ {print "X=" $4}
    /Absolute upper-left Y:/ {print "Y=" $4} /Width:/ {print "W=" $2} /Height:/ {print "H=" $2}')"
  PX=$((X + (2 * x + cx) * W / (2 * dlgcx)))
  PY=$((Y + H - (2 * y + cy) * H / (2 * dlgcy)))
}

# The tree's path in the program's form, as korvel-find --tsv names the folder of one
# of its files: a tree on a mount of its own is typed with that drive's letter, not as
# a folder of C: (whose search would reach it across the mount, a slower way).
program_path() {
  local f dir rel prog
  f=$(find "$1" -type f -print -quit)
  [ -n "$f" ] || fail "no file in $1"
  dir=$(dirname "$f")
  rel=${dir#"$1"}
  prog=$("$kf" --tsv -m -s "$(basename "$f")" --max-depth 1 "$dir" |
    awk -F'\t' 'NR == 2 { gsub(/\\\\/, "\\", $2); print $2 }')
  prog=${prog%\\}
  echo "${prog%"${rel//\//\\}"}"
}

echo "warming the cache ..."
for _ in 1 2; do "$kf" --null "$tree" >/dev/null; done

cd "$work"
"$build/korvel" >"$work/korvel.out" 2>"$work/korvel.err" &
kpid=$!
search=$(find_window "KORVEL: Duplicate File Finder")
[ -n "$search" ] || fail "the search dialog did not open"
sleep 0.5
point_du "$search" 131 62 124 8 485 84  # the path field
pathx=$PX pathy=$PY
point_du "$search" 129 4 51 14 485 84  # START
startx=$PX starty=$PY

# The results list's left pane (container 24, 23, 343, 125 in the 392 x 172 dialog; the
# left pane is 35 % of it), title and headings included: fractions of the client area.
pane="0.07 0.15 0.34 0.86"
: >"$work/gui.txt"
: >"$work/find.txt"
for round in $(seq 0 "$rounds"); do
  search=$(find_window "KORVEL: Duplicate File Finder")
  [ -n "$search" ] || fail "the search dialog did not come back"
  # The path in the program's form, typed into the path field in every round (the
  # letters follow the mounts there are); duplicate mode is the dialog's default.
  xdotool mousemove --sync "$pathx" "$pathy" click 1
  xdotool key --clearmodifiers ctrl+a BackSpace
  xdotool type --delay 5 "$(program_path "$tree")"
  xdotool mousemove --sync "$startx" "$starty"
  sleep 0.3
  rm -f "$work/watch.out"
  # shellcheck disable=SC2086
  "$watch" KORVEL $pane 8 >"$work/watch.out" 2>"$work/watch.err" &
  wpid=$!
  for _ in $(seq 100); do
    grep -q ready "$work/watch.out" 2>/dev/null && break
    sleep 0.05
  done
  xdotool click 1
  wait "$wpid" || fail "round $round: $(cat "$work/watch.err") $(tail -n1 "$work/watch.out")"
  line=$(tail -n1 "$work/watch.out")
  # Resident memory with the results open, and the process's peak so far (kB).
  mem=$(awk '/^VmRSS:/ { r = $2 } /^VmHWM:/ { h = $2 } END { print r, h }' "/proc/$kpid/status")
  results=$(find_window "KORVEL")
  xdotool windowfocus --sync "$results" 2>/dev/null || true
  xdotool key Escape
  wait_gone "KORVEL" || fail "the results dialog did not close"
  sleep 0.5
  t0=$(date +%s%N)
  "$kf" --null "$tree" >/dev/null
  t1=$(date +%s%N)
  [ "$round" -eq 0 ] && continue  # warm-up
  echo "$line" >>"$work/gui.txt"
  echo $(((t1 - t0) / 1000)) >>"$work/find.txt"
  echo "$mem" >>"$work/mem.txt"
  read -r mapped painted unc _ _ <<<"$line"
  read -r rss hwm <<<"$mem"
  printf 'round %d: mapped %s ms, painted %s ms (+-%s), resident %d MiB (peak %d); korvel-find --null %d ms\n' \
    "$round" "$mapped" "$painted" "$unc" $((rss / 1024)) $((hwm / 1024)) $(((t1 - t0) / 1000000))
done

python3 - "$work/gui.txt" "$work/find.txt" "$tree" "$work/mem.txt" <<'PYEOF'
import statistics, sys
gui = [list(map(float, l.split())) for l in open(sys.argv[1]) if l.strip()]
kf = [int(l) / 1e6 for l in open(sys.argv[2]) if l.strip()]
mem = [list(map(int, l.split())) for l in open(sys.argv[4]) if l.strip()]
med = lambda xs: statistics.median(xs)
print(f"\n{sys.argv[3]}, duplicate mode, {len(gui)} rounds, medians:")
print(f"  korvel: START released to results dialog mapped  {med([g[0] for g in gui]) / 1e3:.3f} s")
print(f"  korvel: START released to rows painted           {med([g[1] for g in gui]) / 1e3:.3f} s"
      f"  (range {min(g[1] for g in gui) / 1e3:.3f} to {max(g[1] for g in gui) / 1e3:.3f} s,"
      f" uncertainty up to {max(g[2] for g in gui):.1f} ms)")
print(f"  korvel: results dialog mapped to rows painted    {med([g[1] - g[0] for g in gui]) / 1e3:.3f} s")
print(f"  korvel: resident with the results open          {max(m[0] for m in mem) / 1024:.0f} MiB"
      f" at most (peak of the process {max(m[1] for m in mem) / 1024:.0f} MiB)")
print(f"  korvel-find --null                               {med(kf):.3f} s")
PYEOF
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
