#!/usr/bin/env bash
# Installs what KORVEL needs to build, run and test on Debian 12; with --run only what
# building and running the two programs needs. As root it runs apt-get; otherwise it
# names the missing packages and the command to install them.
set -euo pipefail

RUN_PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config
  # the Unicode rule of names
  libutf8proc-dev
  # desktop program
  qt6-base-dev libxcb1-dev fontconfig fonts-dejavu-core
)
PACKAGES=(
  "${RUN_PACKAGES[@]}"
  # tests
  libgtest-dev
  # sanitizer runtimes of g++ 12
  libasan8 libubsan1 libtsan2
  # end-to-end test and screenshots
  xvfb xauth xdotool imagemagick openbox x11-utils
  # tests and benchmarks (libxcb-xinput-dev: bench/paint_watch sees the mouse button)
  util-linux python3 hyperfine time clang-format libxcb-xinput-dev
  # Debian package and its checks: dpkg-shlibdeps, lintian, manual pages,
  # completion, desktop entry and AppStream metadata
  dpkg-dev lintian file groff-base man-db bash-completion desktop-file-utils appstream
)

[ "${1:-}" = --run ] && PACKAGES=("${RUN_PACKAGES[@]}")

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
