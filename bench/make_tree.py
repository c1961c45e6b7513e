#!/usr/bin/env python3
"""Makes a reproducible directory tree for KORVEL's benchmarks.

    make_tree.py ROOT N [--seed S] [--dup-share F] [--camera]

ROOT (new or empty) receives exactly N regular files. The same arguments always
give the same tree: paths, sizes, contents and modification times.

The tree looks like a home or source tree: folders 0 to 12 levels deep (most at
4 to 7), a few folders with many subfolders and many with none, a long-tailed
number of files per folder (a few thousand in the largest). About an eighth of the
files (--dup-share) are given a name that occurs elsewhere too, in groups of mostly
two or three and a few of hundreds; half of the repeats differ in the case of
A-Z. Names are 5 to 60 bytes; some hold UTF-8, blanks, a leading dot, and some
differ from a repeated name only in a non-ASCII letter's case or a trailing blank
(so they are no duplicates). Short names also meet by chance, so that about a
fifth of all files are in groups. Most files are empty, the rest hold up to 4 KiB.
--camera names every file like a camera does (IMG_0001234.JPG), so that the
names share long prefixes.

Prints one line: files=N dirs=D dup_groups=G files_in_dup_groups=F max_depth=M,
counted from the names written (A-Z folded, as the program compares them).
"""
import argparse
import os
import random

PIECES = ("ar", "be", "co", "du", "el", "fo", "gi", "ho", "in", "ju", "ke", "lu", "ma",
          "no", "op", "pre", "qu", "ro", "sa", "ti", "un", "vo", "wa", "xe", "yo", "zu",
          "conf", "data", "main", "test", "util", "img", "song", "notes", "draft", "v2")
UNICODE = ("été", "Straße", "ünïcode", "mañana", "Øre", "résumé", "naïf", "東京", "привет",
           "Ζeta", "ça", "dépôt", "Łuk", "🎵")
SUFFIXES = (".txt", ".md", ".c", ".h", ".cc", ".py", ".rs", ".json", ".xml", ".html",
            ".jpg", ".JPG", ".png", ".mp3", ".flac", ".pdf", ".odt", ".gz", ".o", ".so",
            "", "", "")
JOINS = ("", "_", "-", ".", " ")
EPOCH = 1500000000  # 2017-07-14
SPAN = 6 * 365 * 86400


def fold(b):
    return bytes(c + 32 if 65 <= c <= 90 else c for c in b)


def cut_utf8(b, n):
    """b cut to at most n bytes, never inside a UTF-8 character."""
    if len(b) <= n:
        return b
    b = b[:n]
    while b and (b[-1] & 0xC0) == 0x80:
        b = b[:-1]
    if b and b[-1] >= 0xC0:
        b = b[:-1]
    return b


def make_name(rng):
    want = max(5, min(60, int(rng.lognormvariate(2.65, 0.45))))
    words = []
    for i in range(rng.randint(1, 4)):
        if rng.random() < 0.08:
            w = rng.choice(UNICODE)
        else:
            w = "".join(rng.choice(PIECES) for _ in range(rng.randint(1, 3)))
            if rng.random() < 0.5:  # a made-up syllable: names mostly differ
                w += "".join(rng.choice("bcdfghklmnprstvz") + rng.choice("aeiou") for _ in range(2))
            r = rng.random()
            w = w.title() if r < 0.3 else w.upper() if r < 0.35 else w
        words.append(w)
    sep = " " if rng.random() < 0.1 else rng.choice(JOINS)
    stem = sep.join(words)
    if rng.random() < 0.02:
        stem = "." + stem
    if rng.random() < 0.45:
        stem += rng.choice(JOINS[:3]) + str(rng.randint(0, 999999))
    suffix = rng.choice(SUFFIXES).encode()
    b = stem.encode()
    while len(b) + len(suffix) < want:
        b += bytes([rng.choice(b"0123456789")])
    # Too long: keep the end, where the numbers and made-up syllables are.
    keep = max(1, want - len(suffix))
    if len(b) > keep:
        b = b[len(b) - keep:]
        while b and (b[0] & 0xC0) == 0x80:
            b = b[1:]
    b = b + suffix
    b = cut_utf8(b, 60)
    if len(b) < 5:
        b = (b + b"xxxxx")[:5]
    return b


def recase(rng, b):
    """The same name under A-Z folding, its letters' case changed about half the time."""
    r = rng.random()
    if r < 0.5:
        return b
    if r < 0.65:
        return fold(b)
    if r < 0.8:
        return bytes(c - 32 if 97 <= c <= 122 else c for c in b)
    return bytes(c ^ 0x20 if (65 <= c <= 90 or 97 <= c <= 122) and rng.random() < 0.4 else c
                 for c in b)


def look_alike(rng, b):
    """A different name that looks like b: a non-ASCII letter's case, or a blank."""
    t = b.decode()
    u = "".join(c.upper() if ord(c) > 127 and len(c.upper()) == 1 else c for c in t).encode()
    if fold(u) != fold(b) and len(u) <= 60:
        return u
    return b + b" " if len(b) < 60 else None


def group_size(rng):
    # A power law on 2..400: mostly pairs and triples, a few very common names.
    return max(2, min(400, int(2 * (1 - rng.random()) ** (-1 / 1.3))))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("n", type=int)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--dup-share", type=float, default=0.12)
    ap.add_argument("--camera", action="store_true")
    a = ap.parse_args()
    rng = random.Random(a.seed)
    os.makedirs(a.root, exist_ok=True)
    if os.listdir(a.root):
        ap.error(a.root + " is not empty")

    # Folders: each new one hangs below a folder drawn from a list of tickets; a folder
    # gains a ticket with every child (so a few get many children) and starts with
    # more of them the closer it is to six levels deep.
    n_dirs = max(1, a.n // 12)
    dirs = [("", 0)]
    tickets = [0, 0]
    for _ in range(n_dirs - 1):
        i = tickets[rng.randrange(len(tickets))]
        parent, depth = dirs[i]
        name = make_name(rng).replace(b".", b"_").decode()
        path = os.path.join(parent, name) if parent else name
        dirs.append((path, depth + 1))
        j = len(dirs) - 1
        tickets.append(i)
        if depth + 1 < 12:
            tickets += [j] * (3 if depth + 1 < 6 else 1)
    # Files per folder: long-tailed, summing to n.
    shares = [rng.lognormvariate(0, 1.3) for _ in dirs]
    total = sum(shares)
    counts = [int(s / total * a.n) for s in shares]
    for k in range(a.n - sum(counts)):
        counts[k % len(counts)] += 1

    # Names: the repeated ones first, in groups, then unique ones.
    names = []
    n_dup = int(a.n * a.dup_share)
    if a.camera:
        names = [b"IMG_%07d.JPG" % rng.randint(0, a.n * 2) for _ in range(a.n)]
    else:
        while len(names) < n_dup:
            base = make_name(rng)
            names += [recase(rng, base) for _ in range(min(group_size(rng), n_dup - len(names)))]
            if rng.random() < 0.05:
                twin = look_alike(rng, base)
                if twin:
                    names.append(twin)
        while len(names) < a.n:
            names.append(make_name(rng))
        names = names[:a.n]
    rng.shuffle(names)

    made = set()
    seen = {}
    k = 0
    for (path, _), c in zip(dirs, counts):
        full = os.path.join(a.root, path)
        os.makedirs(full, exist_ok=True)
        for _ in range(c):
            name = names[k]
            k += 1
            while (full, name) in made:  # the same bytes twice in one folder
                name = name[:-1] + bytes([48 + rng.randint(0, 9)]) if len(name) > 5 else name + b"0"
            made.add((full, name))
            fp = os.path.join(os.fsencode(full), name)
            size = 0 if rng.random() < 0.95 else rng.randint(1, 4096)
            with open(fp, "wb") as f:
                if size:
                    f.write(rng.randbytes(size))
            t = EPOCH + rng.randint(0, SPAN)
            os.utime(fp, (t, t))
            key = fold(name)
            seen[key] = seen.get(key, 0) + 1
    for path, _ in reversed(dirs):
        t = EPOCH + rng.randint(0, SPAN)
        os.utime(os.path.join(a.root, path), (t, t))
    groups = [v for v in seen.values() if v > 1]
    print("files=%d dirs=%d dup_groups=%d files_in_dup_groups=%d max_depth=%d"
          % (a.n, len(dirs), len(groups), sum(groups), max(d for _, d in dirs)))


if __name__ == "__main__":
    main()
