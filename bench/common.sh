# Shared by the benchmark scripts: the tools they need, the generated tree and an
# optimised korvel-find. The caller sets repo, base, files, tree and build; after
# bench_prepare, tree names the tree and kf the korvel-find binary.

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
