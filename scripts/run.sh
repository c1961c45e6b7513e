#!/usr/bin/env bash
# Builds KORVEL and starts the desktop program. With no display it says so and runs
# the command-line search on the current directory instead. Through sudo it installs
# the packages as root, then builds and runs as the user who asked.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/common.sh"
"$top/scripts/setup.sh" --run  # what building and running needs, no test tools
if has_invoking_user; then
  give_back "$top/build"  # a build folder left by an earlier run as root
  as_user "$top/scripts/run.sh" "$@"
  exit
fi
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
