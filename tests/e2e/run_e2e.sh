#!/usr/bin/env bash
# End-to-end test of the built korvel in a real X server (its own Xvfb) under a real
# window manager (openbox), driven with real input events through xdotool. Checks what
# can be seen from outside: windows by their titles, where their frames are, what the
# main window shows, the files on disk, the exit code; screenshots of every step go to
# the artifact folder for a human look (exact texts are the offscreen app tests' job).
#
#   run_e2e.sh <korvel binary> <artifact folder> [folder for the README screenshots]
set -euo pipefail

korvel=$(realpath "$1")
art=$2
docshots=${3:+$(realpath -m "$3")}  # absolute: the script changes its folder
mkdir -p "$art"
rm -f "$art"/*.png "$art"/*.log

log() { echo "e2e: $*" >&2; }
fail() {
  log "FAIL: $*"
  shot "zz-failure" || true
  exit 1
}

here=$(cd "$(dirname "$0")" && pwd)
title_png="$here/../../resources/art/title.png"
. "$here/../../scripts/xsession.sh"

for tool in Xvfb openbox xdotool xwininfo xprop import; do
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
wmpid=""
cleanup() {
  [ -n "$kpid" ] && kill "$kpid" 2>/dev/null || true
  x_stop
  rm -rf "$work"
}
trap cleanup EXIT

x_start "$work" "$art" || fail "$x_error"
log "Xvfb on $DISPLAY"
read -r SCREEN_W SCREEN_H < <(xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')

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

# The client area of window $1 on the screen: sets X, Y (top left), WIDTH, HEIGHT.
client_geom() {
  eval "$(xwininfo -id "$1" | awk '/Absolute upper-left X:/ {print "X=" $4}
    /Absolute upper-left Y:/ {print "Y=" $4} /Width:/ {print "WIDTH=" $2}
    /Height:/ {print "HEIGHT=" $2}')"
}
# The window manager's frame around window $1: sets FL, FR, FT, FB (0 without a frame).
frame_extents() {
  local e
  e=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ,)
  read -r FL FR FT FB <<<"${e:-0 0 0 0}"
}
# Saves the whole window $1, frame and title bar included, as file $2.
shot_frame() {
  client_geom "$1"
  frame_extents "$1"
  import -window root -crop "$((WIDTH + FL + FR))x$((HEIGHT + FT + FB))+$((X - FL))+$((Y - FT))" \
    +repage "$2" 2>/dev/null
}
# The frame of dialog window $1 lies where its template (x, y, cx, cy in dialog units,
# from the screen's lower left corner) puts it, moved fully onto the screen.
check_frame() {
  local win=$1 tx=$2 ty=$3 tcx=$4 tcy=$5 what=$6
  client_geom "$win"
  frame_extents "$win"
  local got want
  got="$((X - FL)) $((SCREEN_H - (Y + HEIGHT + FB)))"
  want=$(awk -v tx="$tx" -v ty="$ty" -v tcx="$tcx" -v tcy="$tcy" -v w="$WIDTH" -v h="$HEIGHT" \
    -v fw="$((WIDTH + FL + FR))" -v fh="$((HEIGHT + FT + FB))" -v sw="$SCREEN_W" -v sh="$SCREEN_H" '
    function lr(v) { return v < 0 ? -int(-v + 0.5) : int(v + 0.5) }
    BEGIN {
      cw = lr(4 * w / tcx); ch = lr(8 * h / tcy)  # the font metrics the dialog units came from
      x = lr(tx * cw / 4); y = lr(ty * ch / 8)
      if (x + fw > sw) x = sw - fw; if (y + fh > sh) y = sh - fh
      if (x < 0) x = 0; if (y < 0) y = 0
      print x, y
    }')
  [ "$got" = "$want" ] || fail "$what: frame's lower left corner at $got, not $want"
  log "$what: frame's lower left corner at $got (frame $FL,$FR,$FT,$FB)"
}
# The window manager is told exactly the frame's decorations (Motif hints: flags,
# functions, decorations): the main frame a title bar and border to move it by, the dialogs
# also the system menu's Close; none a minimise or maximise button or a sizing border.
# openbox then offers neither maximising nor resizing (it keeps minimise and close as its
# own choice, whatever a window asks).
check_decor() {
  local win=$1 want=$2 what=$3 got actions
  got=$(xprop -id "$win" _MOTIF_WM_HINTS | sed -n 's/.*= //p')
  [ "$got" = "$want" ] || fail "$what: Motif hints '$got', not '$want'"
  actions=$(xprop -id "$win" _NET_WM_ALLOWED_ACTIONS)
  case "$actions" in
    *MAXIMIZE* | *ACTION_RESIZE*) fail "$what: the window manager offers $actions" ;;
  esac
  log "$what: Motif hints $got"
}
# The window type each frame has: the main frame a normal window (its task-list entry), the
# dialogs dialogs.
check_type() {
  local win=$1 want=$2 what=$3 got
  got=$(xprop -id "$win" _NET_WM_WINDOW_TYPE | sed -n 's/.*= //p')
  case "$got" in
    "_NET_WM_WINDOW_TYPE_$want"*) log "$what: window type $got" ;;
    *) fail "$what: window type '$got', not $want" ;;
  esac
}
# Clicks the title bar button of window $1 that lies $2 pixels left of the frame's right edge.
click_title_button() {
  client_geom "$1"
  frame_extents "$1"
  xdotool mousemove --sync $((X + WIDTH + FR - $2)) $((Y - FT / 2))
  sleep 0.2
  xdotool click 1
}
# The window manager's state of window $1 (Normal, Iconic), once it is $2 (empty if never).
wait_wm_state() {
  local s=""
  for _ in $(seq 50); do
    s=$(xprop -id "$1" WM_STATE 2>/dev/null | sed -n 's/.*window state: //p')
    [ "$s" = "$2" ] && break
    sleep 0.1
  done
  [ "$s" = "$2" ] && echo "$s"
}
# Waits for korvel ($kpid) to end and checks its exit code 0; $1 says after what.
wait_exit() {
  local rc=""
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
  [ -n "$rc" ] || fail "korvel did not end after $1"
  kpid=""
  [ "$rc" -eq 0 ] || fail "korvel ended with $rc, not 0, after $1"
}
main_decor="0x3, 0x4, 0xa, 0x0, 0x0"   # functions move; decorations border, title
dialog_decor="0x3, 0x24, 0x1a, 0x0, 0x0" # functions move, close; decorations border, title, menu

# How far the main window's client picture is from the title picture drawn at its own
# size at the lower left (own) or stretched over the client (stretched): RMSE 0..1.
title_distance() {
  local shot=$1 how=$2 w h ref
  w=$(identify -format %w "$shot")
  h=$(identify -format %h "$shot")
  ref="$work/title-$how.png"
  if [ "$how" = own ]; then
    /usr/bin/convert "$title_png" -gravity SouthWest -crop "${w}x${h}+0+0" +repage "$ref"
  else
    /usr/bin/convert "$title_png" -resize "${w}x${h}!" "$ref"
  fi
  { compare -metric RMSE "$shot" "$ref" null: 2>&1 || true; } | sed -n 's/.*(\(.*\)).*/\1/p'
}

# Clicks the middle of a control given in dialog units (x, y, cx, cy from the lower
# left corner) of a dialog of dlgcx x dlgcy units shown in window $1.
click_du() {
  local win=$1 x=$2 y=$3 cx=$4 cy=$5 dlgcx=$6 dlgcy=$7
  client_geom "$win"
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
# The main window shows the title picture (a blank client has a single colour), at its
# own size, as drawn just before the search dialog opened.
shot_window "$main" "$art/main-window.png"
ncolours=$(/usr/bin/convert "$art/main-window.png" -format %k info:)
[ "$ncolours" -gt 50 ] || fail "the main window shows no title picture ($ncolours colours)"
d=$(title_distance "$art/main-window.png" own)
awk -v d="$d" 'BEGIN { exit !(d < 0.05) }' || fail "the title picture is not shown at its own size ($d)"

# ---- frames where the templates put them, under the window manager --------------------
# The main window: its client (249 - border) x (182 - border), the frame's lower left
# corner at (200 - border, 200 - border).
client_geom "$main"
frame_extents "$main"
[ "$FL" -gt 0 ] && [ "$FT" -gt "$FB" ] || fail "the main window has no frame with a title bar"
[ "$WIDTH" -eq $((249 - FL)) ] && [ "$HEIGHT" -eq $((182 - FB)) ] ||
  fail "the main client is ${WIDTH}x$HEIGHT, not $((249 - FL))x$((182 - FB))"
[ "$((X - FL)) $((SCREEN_H - (Y + HEIGHT + FB)))" = "$((200 - FL)) $((200 - FB))" ] ||
  fail "the main frame's lower left corner is at $((X - FL)),$((SCREEN_H - (Y + HEIGHT + FB)))"
log "main window: client ${WIDTH}x$HEIGHT, frame $FL,$FR,$FT,$FB"
check_frame "$search" -54 -14 485 84 "search dialog"
check_decor "$main" "$main_decor" "main window"
check_decor "$search" "$dialog_decor" "search dialog"
check_type "$main" NORMAL "main window"
check_type "$search" DIALOG "search dialog"

# ---- the minimise button openbox draws on a dialog anyway: the dialog comes back ----------
# (openbox's buttons: close 11, maximise 27, minimise 43 pixels left of the frame's edge)
click_title_button "$search" 43
[ -n "$(wait_wm_state "$search" Normal)" ] || fail "the iconified search dialog did not come back"
[ "$(xdotool getactivewindow)" = "$search" ] || fail "the search dialog came back without the focus"
shot "search-minimised"
log "search dialog: minimised, back at once"

# ---- the drive information dialog: a drag on the first drive; Tab and Enter close it ---
client_geom "$search"
xdotool mousemove --sync $((X + 38)) $((Y + 60))
xdotool mousedown 1
sleep 0.1
xdotool mousemove --sync $((X + 38)) $((Y + 75))
sleep 0.1
xdotool mouseup 1
info=$(find_window "KORVEL    Drive Info ")
[ -n "$info" ] || fail "a drag on the drive did not open its information"
sleep 0.3
check_frame "$info" 85 4 182 125 "drive information dialog"
shot "drive-info"
xdotool windowfocus --sync "$info" 2>/dev/null || true
xdotool key Tab Return
wait_gone "KORVEL    Drive Info " || fail "Enter on the focused CLOSE did not close the drive information"

# ---- the path, typed with real key events; Enter presses START -------------------------------
click_du "$search" 131 62 124 8 485 84
xdotool key --clearmodifiers ctrl+a BackSpace
xdotool type --delay 20 "$cpath"
sleep 0.3
shot "path-typed"
shot_frame "$search" "$art/search-dialog.png"
xdotool key Return

results=$(find_window "KORVEL")
[ -n "$results" ] || fail "the results dialog did not open"
sleep 1
shot "results"
shot_window "$results" "$art/results-list.png"
shot_frame "$results" "$art/results-dialog.png"
check_frame "$results" 3 7 392 172 "results dialog"
check_decor "$results" "$dialog_decor" "results dialog"
xdotool search --onlyvisible --name "^KORVEL: Duplicate File Finder\$" >/dev/null 2>&1 &&
  fail "the search dialog stays visible while the results are shown"

# ---- the rows: view each in turn (Enter on the row, Down to the next) -------------------------
# Select the first row with a click on its name (container 24, 23, 343, 125 in a
# 392 x 172 dialog; its title and column headings take the top).
client_geom "$results"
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
client_geom "$results"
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
check_frame "$confirm" 67 42 228 61 "delete confirmation"
check_decor "$confirm" "$dialog_decor" "delete confirmation"

# The warning box keeps the keyboard after a click on the results behind it (on the count
# line): n answers NO, the confirmation stays; then y answers YES.
for answer in n y; do
  click_du "$confirm" 127 3 40 14 228 61  # DELETE
  warning=$(find_window "!!!!! WARNING  !!!!!")
  [ -n "$warning" ] || fail "the warning box did not open"
  sleep 0.3
  click_du "$results" 103 154 209 8 392 172  # behind the box: the count line
  shot "warning-$answer"
  xdotool key "$answer"
  wait_gone "!!!!! WARNING  !!!!!" || fail "the warning box took no '$answer' after a click behind it"
  [ "$answer" = y ] && break
  sleep 0.3
  xdotool search --onlyvisible --name "^KORVEL  Delete Confirm\$" >/dev/null ||
    fail "NO ended the delete confirmation"
  [ "$(find "$tree" -type f | wc -l)" -eq 6 ] || fail "NO deleted a file"
done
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
  diff=$(compare -metric AE "$art/results-list.png" "$art/results-after-delete.png" null: 2>&1 || true)
  [ "${diff%% *}" != "0" ] || fail "the results dialog did not change after the delete"
fi

# ---- END both dialogs ---------------------------------------------------------------------------
click_du "$results" 323 3 40 14 392 172  # END
wait_gone "KORVEL" || fail "the results dialog stays open after END"
search=$(find_window "KORVEL: Duplicate File Finder")
[ -n "$search" ] || fail "the search dialog did not come back"
sleep 0.5
shot "search-again"
# The results dialog lay over the main window: uncovered, it shows the title stretched.
shot_window "$main" "$art/main-window-exposed.png"
d=$(title_distance "$art/main-window-exposed.png" stretched)
awk -v d="$d" 'BEGIN { exit !(d < 0.05) }' ||
  fail "after an exposure the main window does not show the title stretched ($d)"
log "exposed main window: the title stretched (RMSE $d)"

# Enter after END was clicked in the results: START again, never END.
xdotool key Return
results=$(find_window "KORVEL")
[ -n "$results" ] || fail "Enter after the results' END did not start a search"
kill -0 "$kpid" 2>/dev/null || fail "Enter after the results' END ended the program"
sleep 0.5
shot "results-again"
click_du "$results" 323 3 40 14 392 172  # END
wait_gone "KORVEL" || fail "the results dialog stays open after END"
search=$(find_window "KORVEL: Duplicate File Finder")
[ -n "$search" ] || fail "the search dialog did not come back"
# ---- names of 15 characters show whole: no tooltip over a name, one over a longer one ----
tree15="$tree-15"
mkdir -p "$tree15/one" "$tree15/two"
long=a$(printf 'L%.0s' $(seq 120))  # sorts first
for d in one two; do
  for i in 1 2 3 4 5 6; do echo "$d" >"$tree15/$d/common0000$i.png"; done
  echo "$d" >"$tree15/$d/$long.txt"
done
trap 'rm -rf "$tree" "$tree15"; cleanup' EXIT
click_du "$search" 131 62 124 8 485 84
xdotool key --clearmodifiers ctrl+a BackSpace
xdotool type --delay 20 "C:${tree15//\//\\}"
xdotool key Return
results=$(find_window "KORVEL")
[ -n "$results" ] || fail "the search of 15-character names shows no results"
sleep 1
shot_frame "$results" "$art/results-15.png"
# A tooltip is a window of its own type; it shows for a cut cell only.
tooltip_shown() {
  for id in $(xdotool search --onlyvisible --class korvel 2>/dev/null); do
    xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q TOOLTIP && return 0
  done
  return 1
}
hover_row() {  # row (0 = first) of the name column
  client_geom "$results"
  xdotool mousemove --sync $((X + 24 * WIDTH / 392 + 20)) $((Y + HEIGHT - (23 + 125) * HEIGHT / 172 + 62 + 18 * $1))
  xdotool mousemove_relative --sync 2 0
  for _ in $(seq 30); do tooltip_shown && return 0; sleep 0.1; done
  return 1
}
hover_row 2 && fail "the 15-character name has a tooltip: it is cut"
hover_row 0 || fail "the 125-character name has no tooltip"
shot "results-15-tooltip"
log "names of 15 characters show whole"
click_du "$results" 323 3 40 14 392 172  # END
wait_gone "KORVEL" || fail "the results dialog stays open after END"
search=$(find_window "KORVEL: Duplicate File Finder")
[ -n "$search" ] || fail "the search dialog did not come back"
click_du "$search" 291 4 56 14 485 84  # END

wait_exit "END"
[ ! -s "$art/korvel.out" ] || fail "korvel wrote to standard output"

# ---- the close button openbox draws on the main frame anyway: it ends korvel as END does ----
XDG_CONFIG_HOME="$work/xdg-config" XDG_DATA_HOME="$work/xdg-data" \
  "$korvel" >"$art/korvel-2.out" 2>"$art/korvel-2.err" &
kpid=$!
search=$(find_window "KORVEL: Duplicate File Finder")
[ -n "$search" ] || fail "the search dialog did not open again"
main=$(find_window "KORVEL- Special Edition")
[ -n "$main" ] || fail "the main window did not open again"
sleep 0.5
click_title_button "$main" 11
wait_exit "the main frame's close"
log "main frame's close: korvel ended with 0"

if [ -n "$docshots" ]; then
  mkdir -p "$docshots"
  cp "$art/search-dialog.png" "$docshots/search.png"
  cp "$art/results-dialog.png" "$docshots/results.png"
fi
log "PASS"
