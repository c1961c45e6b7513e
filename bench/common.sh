# Shared by the benchmark scripts: the tools they need, the generated tree and an
# optimised korvel-find. The caller sets repo, base, files, tree and build; after
# bench_prepare, tree names the tree and kf the korvel-find binary.

bench_need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$(basename "$0"): $tool is needed" >&2; exit 2; }
  done
}

# The generated tree of shape $1 (make_tree.py --shape) and $2 files, made once and
# kept in $base: sets tree. The default shape keeps its old folder name.
bench_shape_tree() {
  local name="$1-$2"
  [ "$1" = home ] && name="tree-$2"
  mkdir -p "$base"
  tree="$base/$name"
  if [ ! -e "$tree.done" ]; then
    rm -rf "$tree"
    echo "generating $2 files of shape $1 in $tree ..."
    python3 "$repo/bench/make_tree.py" "$tree" "$2" --shape "$1" | tee "$tree.info"
    touch "$tree.done"
  fi
}

# Without a tree given, the generated one of $files files.
bench_tree() {
  [ -n "$tree" ] || bench_shape_tree home "$files"
}

bench_prepare() {
  bench_tree
  echo "building korvel-find (Release) in $build ..."
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEL_WITH_QT=OFF >/dev/null
  ninja -C "$build" korvel-find >/dev/null
  kf="$build/korvel-find"
}
