#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks what it ships: the
# manual pages (groff and man without warnings, every option of --help
# documented), the bash completion, the desktop entry, the AppStream metadata, the
# package's file list and dependencies, lintian, and the packaged korvel-find.
# A check whose tool is missing is skipped with a message.
#   scripts/package-check.sh BUILD_FOLDER
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: package-check.sh BUILD_FOLDER}" && pwd)
find="$build/korvel-find"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
passed=0 failed=0 skipped=0

ok() { echo "ok:   $*"; passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
skip() { echo "skip: $*"; skipped=$((skipped + 1)); }
have() { command -v "$1" >/dev/null 2>&1; }

# The long options that korvel-find --help shows.
help_options() { "$find" --help | grep -o -- '--[a-z][a-z-]*' | sort -u; }

# --- manual pages
for page in "$top"/resources/man/*.1; do
  name=$(basename "$page")
  if ! have groff; then
    skip "$name: groff is not installed"
  else
    out=$(groff -ww -z -man "$page" 2>&1)
    if [ $? -eq 0 ] && [ -z "$out" ]; then ok "$name: groff -ww reports nothing"; else fail "$name: groff -ww: $out"; fi
  fi
  if ! have man; then
    skip "$name: man is not installed"
  else
    text=$(MANWIDTH=80 man --warnings -l "$page" 2>"$tmp/man.err" | col -b)
    if [ -n "$text" ] && [ ! -s "$tmp/man.err" ]; then
      ok "$name: man -l renders it without warnings"
    else
      fail "$name: man -l: $(cat "$tmp/man.err")"
    fi
  fi
done

# The pages name the version the programs report.
version=$("$find" --version | awk '{print $2}')
for page in "$top"/resources/man/*.1; do
  if grep -q "^\.TH .* \"KORVEL $version\"" "$page"; then
    ok "$(basename "$page"): for KORVEL $version"
  else
    fail "$(basename "$page"): its .TH line does not name KORVEL $version"
  fi
done

# Every long option in the help is described in the page's OPTIONS section.
if have man; then
  page_text=$(MANWIDTH=200 man -l "$top/resources/man/korvel-find.1" 2>/dev/null | col -b |
    sed -n '/^OPTIONS$/,/^[A-Z]/p')
  missing=()
  for o in $(help_options); do
    grep -q -- "$o\b" <<<"$page_text" || missing+=("$o")
  done
  if [ "$(help_options | wc -l)" -eq 0 ]; then
    fail "korvel-find --help shows no option"
  elif [ ${#missing[@]} -eq 0 ]; then
    ok "korvel-find(1) lists every option of --help ($(help_options | tr '\n' ' '))"
  else
    fail "korvel-find(1) lacks options of --help: ${missing[*]}"
  fi
fi

# The benchmark's own options stay out of the page, as they stay out of the help.
if grep -q -E 'reference\\?-walk|threads' "$top/resources/man/korvel-find.1"; then
  fail "korvel-find(1) names an option kept for the benchmark"
else
  ok "korvel-find(1) keeps the benchmark's options out"
fi

# --- bash completion
completion="$top/resources/completion/korvel-find"
if [ ! -r /usr/share/bash-completion/bash_completion ]; then
  skip "completion: bash-completion is not installed"
else
  mkdir -p "$tmp/cwd/Music" "$tmp/cwd/my photos"
  : >"$tmp/cwd/notes.txt"
  # Prints what TAB offers after the given words (the last one is being typed).
  complete_words() {
    (cd "$tmp/cwd" && bash -c '
      . /usr/share/bash-completion/bash_completion
      . "$1"; shift
      complete -p korvel-find >/dev/null || exit 3
      COMP_WORDS=(korvel-find "$@"); COMP_CWORD=$#
      COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
      _korvel_find korvel-find "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
      printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$completion" "$@")
  }
  offered=$(complete_words -)
  missing=()
  for o in $(help_options) -0 -m -s -a -h -V; do
    grep -qx -- "$o" <<<"$offered" || missing+=("$o")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    ok "completion: korvel-find -<TAB> offers every option"
  else
    fail "completion: korvel-find -<TAB> lacks ${missing[*]} (offered: $(echo $offered))"
  fi
  offered=$(complete_words --mat)
  [ "$offered" = "--matching" ] && ok "completion: --mat<TAB> gives --matching" ||
    fail "completion: --mat<TAB> gave '$offered'"
  # The formats exclude each other: none is offered once one is given.
  for given in --tsv --null --json -0 -m0; do  # not -s0: a pattern "0"
    offered=$(complete_words "$given" - | tr '\n' ' ')
    if grep -q -E -- '(^| )(-0|--null|--tsv|--json) ' <<<"$offered"; then
      fail "completion: after $given, - offered a format: $offered"
    else
      ok "completion: after $given no other format is offered"
    fi
  done
  offered=$(complete_words --spec '')
  [ "$offered" = '*.*' ] && ok "completion: --spec takes a pattern, not a file" ||
    fail "completion: --spec <TAB> gave '$offered'"
  offered=$(complete_words -m '' | tr '\n' '|')
  [ "$offered" = "Music|my photos|" ] && ok "completion: START completes folders only" ||
    fail "completion: START <TAB> gave '$offered'"
  offered=$(complete_words -- '' | tr '\n' '|')
  [ "$offered" = "Music|my photos|" ] && ok "completion: after -- only folders" ||
    fail "completion: -- <TAB> gave '$offered'"
fi

# --- desktop entry and AppStream metadata
if ! have desktop-file-validate; then
  skip "desktop entry: desktop-file-validate is not installed"
else
  out=$(desktop-file-validate "$top/resources/korvel.desktop" 2>&1)
  if [ $? -eq 0 ] && [ -z "$out" ]; then ok "desktop entry: desktop-file-validate reports nothing"; else fail "desktop entry: $out"; fi
fi
metainfo="$build/org.korvel.korvel.metainfo.xml"
if ! have appstreamcli; then
  skip "AppStream: appstreamcli is not installed"
elif [ ! -f "$metainfo" ]; then
  skip "AppStream: no metadata in this build (built without Qt)"
else
  out=$(appstreamcli validate --no-net "$metainfo" 2>&1)
  if [ $? -eq 0 ] && ! grep -q '^[EW]:' <<<"$out"; then
    ok "AppStream: appstreamcli validate --no-net accepts it"
  else
    fail "AppStream: $out"
  fi
fi

# --- the Debian package
if ! have dpkg-shlibdeps; then
  skip "package: dpkg-shlibdeps is not installed (dpkg-dev)"
else
  rm -f "$build"/korvel_*.deb
  if ! (cd "$build" && cpack -G DEB >"$tmp/cpack.log" 2>&1); then
    fail "package: cpack -G DEB failed: $(tail -n 5 "$tmp/cpack.log")"
  else
    deb="$build/korvel_${version}_$(dpkg --print-architecture).deb"
    if [ ! -f "$deb" ]; then
      fail "package: no $(basename "$deb") (made: $(cd "$build" && ls ./*.deb 2>/dev/null))"
    else
      ok "package: $(basename "$deb") made"
      dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$tmp/files"
      missing=()
      for f in /usr/bin/korvel /usr/bin/korvel-find /usr/share/applications/korvel.desktop \
        /usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/korvel.png \
        /usr/share/man/man1/korvel.1.gz /usr/share/man/man1/korvel-find.1.gz \
        /usr/share/bash-completion/completions/korvel-find \
        /usr/share/metainfo/org.korvel.korvel.metainfo.xml \
        /usr/share/doc/korvel/copyright /usr/share/doc/korvel/changelog.gz; do
        grep -qx -- "$f" "$tmp/files" || missing+=("$f")
      done
      [ ${#missing[@]} -eq 0 ] && ok "package: holds the programs, entry, icons, pages, completion, metadata, copyright" ||
        fail "package: lacks ${missing[*]}"
      depends=$(dpkg-deb -f "$deb" Depends)
      if grep -q 'libc6 (>=' <<<"$depends" && grep -q 'libqt6widgets6' <<<"$depends"; then
        ok "package: dependencies from the binaries ($depends)"
      else
        fail "package: dependencies '$depends'"
      fi
      if ! have lintian; then
        skip "package: lintian is not installed"
      else
        lintian --no-tag-display-limit "$deb" 2>/dev/null >"$tmp/lintian" || true
        if grep -q '^E:' "$tmp/lintian"; then
          fail "package: lintian errors: $(grep '^E:' "$tmp/lintian" | tr '\n' ' ')"
        else
          ok "package: lintian reports no error$(grep -q '^W:' "$tmp/lintian" && printf ' (warnings: %s)' "$(grep '^W:' "$tmp/lintian" | tr '\n' ' ')")"
        fi
      fi
      mkdir "$tmp/root"
      dpkg-deb -x "$deb" "$tmp/root"
      out=$("$tmp/root/usr/bin/korvel-find" --version 2>&1)
      [ "$out" = "korvel-find $version" ] && ok "package: the packaged korvel-find runs ($out)" ||
        fail "package: packaged korvel-find --version gave '$out'"
      if have man; then
        if MANWIDTH=80 man -l "$tmp/root/usr/share/man/man1/korvel-find.1.gz" 2>/dev/null | grep -q -- '--matching'; then
          ok "package: its korvel-find(1) opens with man -l"
        else
          fail "package: its korvel-find(1) does not open with man -l"
        fi
      fi
    fi
  fi
fi

echo "package checks: $passed ok, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
