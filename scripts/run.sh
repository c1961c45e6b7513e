#!/usr/bin/env bash
# Builds KORVEL and starts the desktop program. With no display it says so and runs
# the command-line search on the current directory instead.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
build="$top/build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" korvel korvel-find >/dev/null
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  set +e
  "$build/korvel" "$@"
  rc=$?
  set -e
  # 66: the window system could not be reached; korvel has said so in one line.
  [ $rc -ne 66 ] && exit $rc
else
  echo "korvel: no display can be reached; running korvel-find on $(pwd) instead" >&2
fi
exec "$build/korvel-find" .
