#!/usr/bin/env bash
# Rebuilds the title picture (title.png), the program icon (app-*.png) and the desktop
# icons (../icons/korvel-*.png) from make_art.cpp. Needs Qt 6 development files and the
# DejaVu fonts; the results are kept in the tree, so the build never runs this.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046
g++ -std=c++20 -O1 -fPIC -o "$work/make_art" "$here/make_art.cpp" $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$work/make_art" "$here" "$here/../icons"
# The title picture is a 256-colour bitmap.
/usr/bin/convert "$here/title.png" -dither FloydSteinberg -colors 256 "PNG8:$here/title.png"
