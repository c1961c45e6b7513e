#!/usr/bin/env python3
"""Makes a reproducible tree with realistic contents for the content benchmark.

    make_content_tree.py ROOT N [--seed S] [--group-share F] [--large-share L]

ROOT (new or empty) receives N names of regular files in folders three levels deep.
About a fifth of them (--group-share) are in name groups of two to ten; within a
group the members are identical copies, hard links of one file, files of one size
with different bytes, copies that differ only in the last byte, or files of
different sizes. Sizes: a third empty, most up to some KiB (log-normal), a few
(--large-share) of 1 to 40 MiB, so that the tree holds a few GiB. Other files of
one size meet by chance, as they do in a home folder. The same arguments always
give the same tree.

Prints one line: files=N groups=G grouped=M bytes=B.
"""
import argparse
import math
import os
import random


def size_of(rng, large_share):
    r = rng.random()
    if r < 0.33:
        return 0
    if r < 0.33 + large_share:
        return int(math.exp(rng.uniform(math.log(1 << 20), math.log(40 << 20))))
    return min(1 << 20, int(rng.lognormvariate(7.6, 1.3)) + 1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("n", type=int)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--group-share", type=float, default=0.2)
    ap.add_argument("--large-share", type=float, default=0.00015)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    n_dirs = max(1, a.n // 40)
    dirs = []
    for i in range(n_dirs):
        d = os.path.join(a.root, "d%02d" % (i % 37), "e%03d" % (i % 311), "f%d" % i)
        os.makedirs(d, exist_ok=True)
        dirs.append(d)

    def where(name):
        return os.path.join(dirs[rng.randrange(n_dirs)], name)

    def put(path, data):
        with open(path, "wb") as f:
            f.write(data)

    made = groups = grouped = total = 0
    target_grouped = int(a.n * a.group_share)
    while grouped < target_grouped and made < a.n:
        k = min(rng.choice((2, 2, 2, 2, 3, 3, 4, 5, 7, 10)), a.n - made)
        if k < 2:
            break
        name = "g%07d.bin" % groups
        kind = rng.random()
        base = size_of(rng, a.large_share * 5)
        first = rng.randbytes(base)
        paths = []
        for m in range(k):
            path = where(name)
            while path in paths:
                path = where(name)
            paths.append(path)
            if m == 0 or kind < 0.35:  # identical copies
                data = first
            elif kind < 0.50:  # hard links of the first
                os.link(paths[0], path)
                continue
            elif kind < 0.70:  # one size, other bytes
                data = rng.randbytes(base)
            elif kind < 0.85:  # only the last byte differs
                data = first[:-1] + bytes([(first[-1] + 1) & 0xFF]) if base and m == k - 1 else first
            else:  # other sizes
                data = rng.randbytes(size_of(rng, a.large_share))
            put(path, data)
            total += len(data)
        made += k
        grouped += k
        groups += 1
    for i in range(a.n - made):
        data = rng.randbytes(size_of(rng, a.large_share))
        put(where("u%07d.dat" % i), data)
        total += len(data)
    print("files=%d groups=%d grouped=%d bytes=%d" % (a.n, groups, grouped, total))


if __name__ == "__main__":
    main()
