#!/bin/sh
# check_no_seams.sh LIST PROGRAM...: fails when a program holds an entry of LIST
# (seam_names.txt tells the kinds) or has no symbols to look at.
set -u
list=$1
shift
status=0
for prog in "$@"; do
  symbols=$(nm -C "$prog" 2>/dev/null) || symbols=
  if [ -z "$symbols" ]; then
    echo "$prog: no symbols to check (stripped?)" >&2
    status=1
    continue
  fi
  needed=$(readelf -d "$prog" | grep NEEDED)
  while read -r kind text; do
    case $kind in
      symbol | pending) found=$(printf '%s\n' "$symbols" | grep -F -- "$text") ;;
      bytes) found=$(grep -a -o -F -- "$text" "$prog" | head -n 1) ;;
      library) found=$(printf '%s\n' "$needed" | grep -F -- "$text") ;;
      *) continue ;;
    esac
    [ -n "$found" ] || continue
    if [ "$kind" = pending ]; then
      echo "$prog: still holds $text (pending)" >&2
    else
      printf '%s: holds %s %s:\n%s\n' "$prog" "$kind" "$text" "$found" >&2
      status=1
    fi
  done <"$list"
done
exit $status
