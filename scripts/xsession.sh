# The private X session of the end-to-end test and of the desktop benchmark: an Xvfb of
# their own with openbox framing the windows, and waiting for windows by title.
# Sourced by bash scripts.

# x_start WORK LOGS: Xvfb (1280x1024x24, no TCP) and openbox, their logs in LOGS;
# DISPLAY names the server, xpid and wmpid are the two processes (x_stop ends them).
# On failure x_error says what did not start.
x_start() {
  local work=$1 logs=$2 display
  # -noreset: a server that resets when its last client leaves refuses a program's
  # second connection (a display check's ends just before Qt's begins).
  exec 9>"$work/display"
  Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$logs/xvfb.log" 2>&1 &
  xpid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  exec 9>&-
  display=$(head -n1 "$work/display")
  [ -n "$display" ] || { x_error="Xvfb did not start"; return 1; }
  export DISPLAY=":$display"
  unset WAYLAND_DISPLAY QT_QPA_PLATFORM
  export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
  openbox --sm-disable >"$logs/openbox.log" 2>&1 &
  wmpid=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  x_error="openbox did not start"
  return 1
}

x_stop() {
  [ -n "${wmpid:-}" ] && kill "$wmpid" 2>/dev/null || true
  [ -n "${xpid:-}" ] && kill "$xpid" 2>/dev/null || true
}

# How long find_window and wait_gone wait, in tenths of a second.
x_wait=${x_wait:-200}

# The visible window titled exactly $1, once there is one (empty when none came).
find_window() {
  local id=""
  for _ in $(seq "$x_wait"); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && break
    sleep 0.1
  done
  echo "$id"
}

# Whether the window titled exactly $1 went (in time).
wait_gone() {
  for _ in $(seq "$x_wait"); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}
