#!/usr/bin/env bash
# Builds KORVEL and runs every test: a normal build (with the end-to-end test under
# Xvfb), all tests under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# engine's thread tests under ThreadSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
jobs=$(nproc)
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
export QT_QPA_PLATFORM=offscreen

step() { printf '\n==== %s\n' "$*"; }

step "build (RelWithDebInfo)"
cmake -S "$top" -B "$top/build" -G Ninja -DKORVEL_WERROR=$werror >/dev/null
ninja -C "$top/build"
step "tests"
(cd "$top/build" && ctest --output-on-failure -j "$jobs" -LE e2e)
step "end-to-end test in Xvfb"
(cd "$top/build" && env -u QT_QPA_PLATFORM ctest --output-on-failure -L e2e)

step "build with AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S "$top" -B "$top/build-asan" -G Ninja -DKORVEL_WERROR=$werror \
  -DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE='address;undefined' >/dev/null
ninja -C "$top/build-asan"
step "tests under ASan + UBSan"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$top/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$top/build-asan" && ctest --output-on-failure -j "$jobs" -LE e2e)
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

step "build with ThreadSanitizer (engine only)"
cmake -S "$top" -B "$top/build-tsan" -G Ninja -DKORVEL_WERROR=$werror \
  -DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=thread -DKORVEL_WITH_QT=OFF >/dev/null
ninja -C "$top/build-tsan" engine_tests korvel-find
step "engine tests under TSan"
# High-entropy address layouts of new kernels confuse this TSan runtime: run without ASLR.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  setarch "$(uname -m)" -R "$top/build-tsan/tests/engine_tests"

step "all tests passed"
