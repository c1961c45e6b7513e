# Shared by the benchmark scripts: their options, the tools they need, the generated
# tree and an optimised build. Sourced first; sets here, repo and base. The script
# then sets files, quick, tree, build and its count (count names it: runs or rounds),
# defines bench_option for options of its own if it has any, and calls
# bench_options "$@". After bench_prepare, tree names the tree and kf the korvel-find
# binary.
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
base=${KORVEL_BENCH_DIR:-/tmp/korvel-bench}

# The comment block at the top of the script.
bench_usage() {
  awk 'NR > 1 && !/^#/ { exit } NR > 1' "$0"
}

# The options every script takes: --quick (quick files instead of files), --tree DIR,
# --build DIR, --runs N or --rounds N (as count names it) and --help. Any other goes to
# the script's bench_option OPTION [VALUE], which sets took to 1 for a flag, 2 for an
# option with its value, and leaves it 0 for one it does not know.
bench_options() {
  local name=$(basename "$0")
  while [ $# -gt 0 ]; do
    took=1
    case "$1" in
      --quick) files=$quick ;;
      --tree | --build | "--$count")
        [ $# -ge 2 ] || { echo "$name: $1 needs a value" >&2; exit 2; }
        case "$1" in
          --tree) tree=$2 ;;
          --build) build=$2 ;;
          *) printf -v "$count" '%s' "$2" ;;
        esac
        took=2 ;;
      -h | --help) bench_usage; exit 0 ;;
      *)
        took=0
        if declare -F bench_option >/dev/null; then bench_option "$@"; fi
        [ "$took" -gt 0 ] || { echo "$name: unknown argument $1" >&2; exit 2; }
        [ $# -ge "$took" ] || { echo "$name: $1 needs a value" >&2; exit 2; } ;;
    esac
    shift "$took"
  done
}

bench_need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$(basename "$0"): $tool is needed" >&2; exit 2; }
  done
}

# Without a tree given, the generated one of $files files (made once, kept in $base).
bench_tree() {
  mkdir -p "$base"
  if [ -z "$tree" ]; then
    tree="$base/tree-$files"
    if [ ! -e "$tree.done" ]; then
      rm -rf "$tree"
      echo "generating $files files in $tree ..."
      python3 "$repo/bench/make_tree.py" "$tree" "$files" | tee "$tree.info"
      touch "$tree.done"
    fi
  fi
}

bench_prepare() {
  bench_tree
  echo "building korvel-find (Release) in $build ..."
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEL_WITH_QT=OFF >/dev/null
  ninja -C "$build" korvel-find >/dev/null
  kf="$build/korvel-find"
}
