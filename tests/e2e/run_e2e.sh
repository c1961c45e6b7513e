#!/usr/bin/env bash
# End-to-end test of the built korvel in a real X server (its own Xvfb), driven with
# real input events through xdotool. Checks what can be seen from outside: windows by
# their titles, the files on disk, the exit code; screenshots of every step go to the
# artifact folder for a human look (exact texts are the offscreen app tests' job).
#
#   run_e2e.sh <korvel binary> <artifact folder> [folder for the README screenshots]
set -euo pipefail

korvel=$(realpath "$1")
art=$2
docshots=${3:-}
mkdir -p "$art"
rm -f "$art"/*.png "$art"/*.log

log() { echo "e2e: $*" >&2; }
fail() {
  log "FAIL: $*"
  shot "zz-failure" || true
  exit 1
}

for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

# ---- without a display korvel says so in one line and ends with 66 ------------------
set +e
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$korvel" >"$art/nodisplay.out" 2>"$art/nodisplay.err"
rc=$?
set -e
[ "$rc" -eq 66 ] || fail "without a display korvel ended with $rc, not 66"
[ "$(wc -l <"$art/nodisplay.err")" -eq 1 ] || fail "without a display korvel wrote not one line: $(cat "$art/nodisplay.err")"
[ ! -s "$art/nodisplay.out" ] || fail "without a display korvel wrote to standard output"
log "no display: exit 66, '$(cat "$art/nodisplay.err")'"

# ---- a private X server ----------------------------------------------------------------
work=$(mktemp -d /tmp/korvel-e2e-XXXXXX)
xpid=""
kpid=""
cleanup() {
  [ -n "$kpid" ] && kill "$kpid" 2>/dev/null || true
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# -noreset: a server that resets when its last client leaves refuses the program's
# second connection (the display check's ends just before Qt's begins).
exec 9>"$work/display"
Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$art/xvfb.log" 2>&1 &
xpid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
exec 9>&-
display=$(head -n1 "$work/display")
[ -n "$display" ] || fail "Xvfb did not start"
export DISPLAY=":$display"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
log "Xvfb on $DISPLAY"

nshot=0
shot() {
  nshot=$((nshot + 1))
  local file
  file=$(printf '%s/%02d-%s.png' "$art" "$nshot" "$1")
  import -window root "$file" 2>/dev/null && log "screenshot $file"
}
shot_window() {  # window id, file
  import -window "$1" "$2" 2>/dev/null
}

# The window whose title is exactly $1; waits up to 20 s.
find_window() {
  local id=""
  for _ in $(seq 200); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && break
    sleep 0.1
  done
  echo "$id"
}
wait_gone() {
  for _ in $(seq 200); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}

# Clicks the middle of a control given in dialog units (x, y, cx, cy from the lower
# left corner) of a dialog of dlgcx x dlgcy units shown in window $1.
click_du() {
  local win=$1 x=$2 y=$3 cx=$4 cy=$5 dlgcx=$6 dlgcy=$7
  eval "$(xdotool getwindowgeometry --shell "$win")"
  local px=$((X + (2 * x + cx) * WIDTH / (2 * dlgcx)))
  local py=$((Y + HEIGHT - (2 * y + cy) * HEIGHT / (2 * dlgcy)))
  xdotool mousemove --sync "$px" "$py"
  sleep 0.2
  xdotool click 1
  sleep 0.3
}

# ---- the files to find -------------------------------------------------------------------
tree="/tmp/korvel-e2e-$$"
rm -rf "$tree"
mkdir -p "$tree/alpha" "$tree/beta" "$tree/gamma"
echo one >"$tree/alpha/budget.txt"
echo two >"$tree/beta/Budget.TXT"
echo three >"$tree/alpha/photo.jpg"
echo four >"$tree/gamma/photo.jpg"
echo five >"$tree/beta/photo.jpg"
echo six >"$tree/gamma/single.doc"
trap 'rm -rf "$tree"; cleanup' EXIT
# The folder in the program's form: C: is "/".
cpath="C:${tree//\//\\}"
log "searching $cpath"

# ---- a text editor that records what it is asked to show ---------------------------------
# It is the desktop's default for text/plain in korvel's environment, so viewing each row
# in turn lists the rows from outside the program.
mkdir -p "$work/xdg-config" "$work/xdg-data/applications"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s/viewed.log"\n' "$work" >"$work/record-view"
chmod +x "$work/record-view"
printf '[Default Applications]\ntext/plain=korvel-e2e-view.desktop\n' >"$work/xdg-config/mimeapps.list"
printf '[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%f\n' "$work/record-view" \
  >"$work/xdg-data/applications/korvel-e2e-view.desktop"

# ---- start ---------------------------------------------------------------------------------
cd "$work"
XDG_CONFIG_HOME="$work/xdg-config" XDG_DATA_HOME="$work/xdg-data" \
  "$korvel" >"$art/korvel.out" 2>"$art/korvel.err" &
kpid=$!

search=$(find_window "KORVEL: Duplicate File Finder")
[ -n "$search" ] || fail "the search dialog did not open"
main=$(find_window "KORVEL- Special Edition")
[ -n "$main" ] || fail "the main window did not open"
sleep 0.5
shot "start"
# The main window shows the title picture (a blank client has a single colour).
shot_window "$main" "$art/main-window.png"
ncolours=$(/usr/bin/convert "$art/main-window.png" -format %k info:)
[ "$ncolours" -gt 50 ] || fail "the main window shows no title picture ($ncolours colours)"

# ---- the path, typed with real key events; Enter presses START -------------------------------
click_du "$search" 131 62 124 8 485 84
xdotool key --clearmodifiers ctrl+a BackSpace
xdotool type --delay 20 "$cpath"
sleep 0.3
shot "path-typed"
shot_window "$search" "$art/search-dialog.png"
xdotool key Return

results=$(find_window "KORVEL")
[ -n "$results" ] || fail "the results dialog did not open"
sleep 1
shot "results"
shot_window "$results" "$art/results-dialog.png"
xdotool search --onlyvisible --name "^KORVEL: Duplicate File Finder\$" >/dev/null 2>&1 &&
  fail "the search dialog stays visible while the results are shown"

# ---- the rows: view each in turn (Enter on the row, Down to the next) -------------------------
# Select the first row with a click on its name (container 24, 23, 343, 125 in a
# 392 x 172 dialog; its title and column headings take the top).
eval "$(xdotool getwindowgeometry --shell "$results")"
rowx=$((X + 24 * WIDTH / 392 + 16))
rowy=$((Y + HEIGHT - (23 + 125) * HEIGHT / 172 + 62))
xdotool mousemove --sync "$rowx" "$rowy" click 1
sleep 0.3
for i in 1 2 3 4 5 6; do
  xdotool key Return
  for _ in $(seq 50); do
    [ "$(cat "$work/viewed.log" 2>/dev/null | wc -l)" -ge "$i" ] && break
    sleep 0.1
  done
  xdotool key Down
  sleep 0.2
done
sleep 0.5
viewed=$(cat "$work/viewed.log" 2>/dev/null || true)
log "viewed: $(echo "$viewed" | tr '\n' ' ')"
[ "$(echo "$viewed" | wc -l)" -eq 6 ] || fail "viewing six times did not start the editor six times"
# Five rows (the duplicate budget and photo files, not single.doc); the sixth Enter views
# the last row again. Names sort without regard to case: the budget files come first.
rows=$(echo "$viewed" | head -n5)
expected=$(printf '%s\n' "$tree/alpha/budget.txt" "$tree/beta/Budget.TXT" \
  "$tree/alpha/photo.jpg" "$tree/beta/photo.jpg" "$tree/gamma/photo.jpg" | sort)
[ "$(echo "$rows" | sort)" = "$expected" ] || fail "the rows are not the duplicate files: $rows"
[ "$(echo "$viewed" | sed -n 6p)" = "$(echo "$viewed" | sed -n 5p)" ] || fail "more than five rows"
[ "$(echo "$rows" | head -n2 | sort | tr '\n' ' ')" = "$tree/alpha/budget.txt $tree/beta/Budget.TXT " ] ||
  fail "the budget files are not the first two rows"
for f in $rows; do [ -f "$f" ] || fail "viewing changed or removed $f"; done
shot "rows-viewed"

# ---- delete the first row through the confirmation ---------------------------------------------
# The first row is a budget file (names sort without regard to case).
before=$(find "$tree" -type f | sort)
[ "$(echo "$before" | wc -l)" -eq 6 ] || fail "the test tree is not as made"
# Select the first row with a click on its name (container 24, 23, 343, 125 in a
# 392 x 172 dialog; its title and column headings take the top).
eval "$(xdotool getwindowgeometry --shell "$results")"
rowx=$((X + 24 * WIDTH / 392 + 16))
rowy=$((Y + HEIGHT - (23 + 125) * HEIGHT / 172 + 62))
xdotool mousemove --sync "$rowx" "$rowy" click 1
sleep 0.3
shot "row-selected"
click_du "$results" 121 2 55 14 392 172  # Delete File

confirm=$(find_window "KORVEL  Delete Confirm")
[ -n "$confirm" ] || fail "the delete confirmation did not open"
sleep 0.3
shot "delete-confirm"
click_du "$confirm" 127 3 40 14 228 61  # DELETE

warning=$(find_window "!!!!! WARNING  !!!!!")
[ -n "$warning" ] || fail "the warning box did not open"
sleep 0.3
shot "warning"
xdotool windowfocus --sync "$warning" 2>/dev/null || true
xdotool key y
wait_gone "KORVEL  Delete Confirm" || fail "the delete confirmation stays open after YES"
sleep 0.5
shot "deleted"

after=$(find "$tree" -type f | sort)
gone=$(comm -23 <(echo "$before") <(echo "$after"))
[ "$(echo "$after" | wc -l)" -eq 5 ] || fail "not exactly one file was deleted: $(echo "$after" | tr '\n' ' ')"
case "$gone" in
  "$tree/alpha/budget.txt" | "$tree/beta/Budget.TXT") log "deleted $gone" ;;
  *) fail "the deleted file is not the first row: $gone" ;;
esac
# The row went from the list: the list's picture changed.
shot_window "$results" "$art/results-after-delete.png"
if command -v compare >/dev/null; then
  diff=$(compare -metric AE "$art/results-dialog.png" "$art/results-after-delete.png" null: 2>&1 || true)
  [ "${diff%% *}" != "0" ] || fail "the results dialog did not change after the delete"
fi

# ---- END both dialogs ---------------------------------------------------------------------------
click_du "$results" 323 3 40 14 392 172  # END
wait_gone "KORVEL" || fail "the results dialog stays open after END"
search=$(find_window "KORVEL: Duplicate File Finder")
[ -n "$search" ] || fail "the search dialog did not come back"
sleep 0.3
shot "search-again"
click_du "$search" 291 4 56 14 485 84  # END

rc=""
for _ in $(seq 100); do
  if ! kill -0 "$kpid" 2>/dev/null; then
    set +e
    wait "$kpid"
    rc=$?
    set -e
    break
  fi
  sleep 0.1
done
[ -n "$rc" ] || fail "korvel did not end after END"
kpid=""
[ "$rc" -eq 0 ] || fail "korvel ended with $rc, not 0"
[ ! -s "$art/korvel.out" ] || fail "korvel wrote to standard output"

if [ -n "$docshots" ]; then
  mkdir -p "$docshots"
  cp "$art/search-dialog.png" "$docshots/search.png"
  cp "$art/results-dialog.png" "$docshots/results.png"
fi
log "PASS"
