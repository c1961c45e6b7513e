#!/usr/bin/env bash
# Checks the sources' formatting, builds KORVEL and runs every test: a normal build
# (with the end-to-end test under Xvfb and the package checks), all tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the engine's tests that start
# threads under ThreadSanitizer.
# Each configuration has a build folder of its own. Through sudo the builds are the
# invoking user's and the tests run as root (the permission and mount tests need it).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/common.sh"
"$top/scripts/setup.sh"
# KORVEL_JOBS caps the parallel builds and test runs on a shared machine.
jobs=${KORVEL_JOBS:-$(nproc)}
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
export QT_QPA_PLATFORM=offscreen

step() { printf '\n==== %s\n' "$*"; }
build() {  # build folder, cmake options...
  local dir=$1
  shift
  give_back "$dir"
  as_user cmake -S "$top" -B "$dir" -G Ninja -DKORVEL_WERROR=$werror "$@" >/dev/null
  as_user ninja -C "$dir" -j "$jobs" "${targets[@]}"
}
# What the tests wrote as root goes back to the user.
trap 'for d in build-test build-asan build-tsan; do give_back "$top/$d"; done' EXIT

step "formatting"
as_user "$top/scripts/format-check.sh"

targets=()
step "build (RelWithDebInfo)"
build "$top/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
step "tests"
(cd "$top/build-test" && ctest --output-on-failure -j "$jobs" -LE e2e)
step "end-to-end test in Xvfb"
(cd "$top/build-test" && env -u QT_QPA_PLATFORM ctest --output-on-failure -L e2e)
step "Debian package"
as_user "$top/scripts/package-check.sh" "$top/build-test"

step "build with AddressSanitizer + UndefinedBehaviorSanitizer"
build "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE='address;undefined'
step "tests under ASan + UBSan"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$top/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$top/build-asan" && ctest --output-on-failure -j "$jobs" -LE e2e)
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

step "build with ThreadSanitizer (engine only)"
targets=(engine_tests korvel-find)
build "$top/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=thread -DKORVEL_WITH_QT=OFF
step "engine tests under TSan"
# Suites whose process starts no thread (the file services' own): TSan has nothing
# to find in them, and they have run in both builds above.
thread_free='DriveTable.*:PathForms.*:CurrentDir.*:MatchName.*:Find.*:FsInfoTest.*'
# High-entropy address layouts of new kernels confuse this TSan runtime: run without ASLR.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  setarch "$(uname -m)" -R "$top/build-tsan/tests/engine_tests" --gtest_filter="-$thread_free"

step "all tests passed"
