#!/usr/bin/env bash
# Checks that the C++ sources in git follow .clang-format; with --fix formats them in
# place. Files still waiting for their one formatting pass are listed in
# scripts/format-pending.txt and left alone (a file leaves the list once formatted).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
fix=false
[ "${1:-}" = "--fix" ] && fix=true
mapfile -t pending < <(grep -v '^#' scripts/format-pending.txt | grep -v '^$' || true)
files=()
while IFS= read -r f; do
  skip=false
  for p in "${pending[@]}"; do [ "$f" = "$p" ] && skip=true; done
  $skip || files+=("$f")
done < <(git ls-files '*.cpp' '*.h')
if $fix; then
  clang-format -i "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "not formatted (scripts/format-check.sh --fix formats them):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "${#files[@]} files formatted"
