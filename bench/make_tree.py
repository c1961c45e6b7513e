#!/usr/bin/env python3
"""Makes a reproducible directory tree for KORVEL's benchmarks.

    make_tree.py ROOT N [--shape S] [--seed S] [--dup-share F] [--camera]

ROOT (new or empty) receives exactly N regular files. The same arguments always
give the same tree: paths, sizes, contents and modification times. Shapes:

home (default): a home or source tree: folders 0 to 12 levels deep (most at
  4 to 7), a few folders with many subfolders and many with none, a long-tailed
  number of files per folder (a few thousand in the largest). About an eighth of
  the files (--dup-share) are given a name that occurs elsewhere too, in groups of
  mostly two or three and a few of hundreds; half of the repeats differ in the
  case of A-Z. Names are 5 to 60 bytes; some hold UTF-8, blanks, a leading dot,
  and some differ from a repeated name only in a non-ASCII letter's case or a
  trailing blank (so they are no duplicates). Short names also meet by chance, so
  that about a fifth of all files are in groups. Most files are empty, the rest
  hold up to 4 KiB. --camera names every file like a camera does
  (IMG_0001234.JPG), so that the names share long prefixes.
levels: N/12 folders made first, then their files; each folder's depth is drawn
  around five or six levels (up to 12) and it hangs below a folder one level up,
  the busier ones likelier; files per folder long-tailed; a fifth of the files
  (--dup-share, default 0.2 here) in groups of up to N/40 names.
camera: folders DCIM/NNNCAMERA/setK of 1,000 empty files IMG_0000123.jpg, the
  numbers of neighbouring folders overlapping, so that two thirds of the names
  are shared and every name has the same first five bytes.
wide: folders of 1,000 to 9,000 files each, two levels below ROOT.
deep: chains of 50 to 200 folders one inside the other, each holding 0 to 12
  files, hanging below 16 folders at the top.
mixed: a person's home folder: source trees (levels), photos in dated folders
  whose camera counters wrap, albums with a cover in each, a mail folder and a
  downloads folder of thousands of files, projects with nested packages whose
  files have the same few names, and a small hidden settings folder.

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


def count_groups(names_iter):
    seen = {}
    for name in names_iter:
        key = fold(name)
        seen[key] = seen.get(key, 0) + 1
    return [v for v in seen.values() if v > 1]


def report(n, n_dirs, groups, max_depth):
    print("files=%d dirs=%d dup_groups=%d files_in_dup_groups=%d max_depth=%d"
          % (n, n_dirs, len(groups), sum(groups), max_depth))


def shape_home(a, rng):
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

    seen = {}
    k = 0
    for (path, _), c in zip(dirs, counts):
        full = os.path.join(a.root, path)
        os.makedirs(full, exist_ok=True)
        made = set()
        for _ in range(c):
            name = names[k]
            names[k] = None  # the list is long at ten million files
            k += 1
            while name in made:  # the same bytes twice in one folder
                name = name[:-1] + bytes([48 + rng.randint(0, 9)]) if len(name) > 5 else name + b"0"
            made.add(name)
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
    report(a.n, len(dirs), groups, max(d for _, d in dirs))


# The other shapes are built as a list of folders (path below ROOT, depth, names),
# parents before children, and written by write_folders.

def name_pool(rng, n, dup_share, max_group):
    """n names in random order, dup_share of them in groups of equal names."""
    names = []
    n_dup = int(n * dup_share)
    while len(names) < n_dup:
        base = make_name(rng)
        size = max(2, min(max_group, int(2 * (1 - rng.random()) ** (-1 / 1.2))))
        names += [recase(rng, base) for _ in range(min(size, n_dup - len(names)))]
        if rng.random() < 0.04:
            twin = look_alike(rng, base)
            if twin:
                names.append(twin)
    while len(names) < n:
        names.append(make_name(rng))
    names = names[:n]
    rng.shuffle(names)
    return names


def folder_name(rng):
    return make_name(rng).replace(b".", b"_")


def levels_folders(rng, n, dup_share, prefix=b"", base_depth=0):
    """N/12 folders around five or six levels deep, the busier ones likelier parents."""
    n_dirs = max(1, round(n / 12))
    weight = [0, 1, 4, 8, 12, 15, 15, 12, 9, 6, 4, 3, 2]
    folders = [[prefix, base_depth, []]]
    at_level = [[0]] + [[] for _ in range(12)]
    tickets = [[0]] + [[] for _ in range(12)]
    for _ in range(n_dirs - 1):
        t = rng.choices(range(13), weights=weight)[0]
        while t > 1 and not at_level[t - 1]:
            t -= 1
        t = max(1, t)
        pool = tickets[t - 1] if rng.random() < 0.6 else at_level[t - 1]
        p = pool[rng.randrange(len(pool))]
        tickets[t - 1].append(p)
        path = folders[p][0] + b"/" + folder_name(rng) if folders[p][0] else folder_name(rng)
        folders.append([path, base_depth + t, []])
        at_level[t].append(len(folders) - 1)
        tickets[t].append(len(folders) - 1)
    share = [rng.lognormvariate(0, 1.25) for _ in folders]
    total = sum(share)
    counts = [int(s / total * n) for s in share]
    for k in range(n - sum(counts)):
        counts[rng.randrange(len(counts))] += 1
    names = name_pool(rng, n, dup_share, max(2, min(2000, int(n * dup_share) // 40)))
    k = 0
    for f, c in zip(folders, counts):
        f[2] = names[k:k + c]
        k += c
    return folders


def camera_folders(n):
    folders = [[b"DCIM", 1, []]]
    made = set()
    for d in range((n + 999) // 1000):
        cam = b"DCIM/%03dCAMERA" % (100 + d % 900)
        if cam not in made:
            made.add(cam)
            folders.append([cam, 2, []])
        names = [b"IMG_%07d.jpg" % (d * 667 + i) for i in range(min(1000, n - d * 1000))]
        folders.append([cam + b"/set%d" % (d // 900), 3, names])
    return folders


def wide_folders(rng, n, dup_share):
    names = name_pool(rng, n, dup_share, 400)
    folders = []
    k = 0
    while k < n:
        top = folder_name(rng)
        folders.append([top, 1, []])
        for _ in range(rng.randint(4, 12)):
            if k >= n:
                break
            c = min(rng.randint(1000, 9000), n - k)
            folders.append([top + b"/" + folder_name(rng), 2, names[k:k + c]])
            k += c
    return folders


def short_name(rng):
    w = "".join(rng.choice(PIECES) for _ in range(rng.randint(1, 2)))
    return (w + str(rng.randint(0, 99)) if rng.random() < 0.3 else w).encode()[:10]


def deep_folders(rng, n, dup_share):
    names = name_pool(rng, n, dup_share, 400)
    tops = [[folder_name(rng), 1, []] for _ in range(16)]
    folders = list(tops)
    k = 0
    while k < n:
        path = rng.choice(tops)[0]
        for depth in range(2, 2 + rng.randint(50, 200)):
            path += b"/" + short_name(rng)
            c = min(rng.randint(0, 12), n - k)
            folders.append([path, depth, names[k:k + c]])
            k += c
            if k >= n:
                break
    return folders


def photo_folders(rng, n, root):
    """Dated folders of two cameras whose four-digit counters wrap."""
    folders = [[root, 1, []]]
    counter = {b"DSC_": rng.randint(0, 9999), b"IMG_": rng.randint(0, 9999)}
    years = set()
    day = 0
    k = 0
    while k < n:
        day += rng.randint(1, 20)
        year = b"%s/%d" % (root, 2012 + day // 365)
        if year not in years:
            years.add(year)
            folders.append([year, 2, []])
        cam = b"DSC_" if rng.random() < 0.6 else b"IMG_"
        names = []
        for _ in range(min(rng.randint(20, 400), n - k)):
            counter[cam] = (counter[cam] + 1) % 10000
            names.append(cam + b"%04d.JPG" % counter[cam])
        folders.append([b"%s/%03d" % (year, day % 365), 3, names])
        k += len(names)
    return folders


def music_folders(rng, n, root):
    folders = [[root, 1, []]]
    k = 0
    while k < n:
        artist = root + b"/" + folder_name(rng)
        folders.append([artist, 2, []])
        for _ in range(rng.randint(1, 6)):
            if k >= n:
                break
            album = artist + b"/" + folder_name(rng)
            tracks = [b"%02d %s.mp3" % (i + 1, make_name(rng)[:40]) for i in range(rng.randint(8, 20))]
            extra = [b"cover.jpg"] + ([b"folder.jpg"] if rng.random() < 0.4 else [])
            names = (tracks + extra)[:n - k]
            folders.append([album, 3, names])
            k += len(names)
    return folders


def flat_folder(rng, n, path, mail):
    if mail:
        names = [b"%d.M%dP%d.home,S=%d:2,S" % (1400000000 + i * 97, rng.randint(0, 999999),
                                                rng.randint(100, 99999), rng.randint(500, 90000))
                 for i in range(n)]
    else:
        names = name_pool(rng, n, 0.05, 20)
    return [[path, path.count(b"/") + 1, names]]


PACKAGE_FILES = (b"index.js", b"package.json", b"README.md", b"LICENSE", b"CHANGELOG.md",
                 b"index.d.ts", b".npmignore", b"tsconfig.json")


def package_folders(rng, n, root):
    folders = [[root, 1, []]]
    k = 0

    def package(path, depth):
        nonlocal k
        names = list(PACKAGE_FILES[:rng.randint(3, len(PACKAGE_FILES))])
        names += [make_name(rng)[:30] + b".js" for _ in range(rng.randint(0, 6))]
        names = names[:max(0, n - k)]
        folders.append([path, depth, names])
        k += len(names)
        if depth < 40 and k < n:
            lib = path + b"/lib"
            libnames = [b"index.js", b"utils.js"] + [short_name(rng) + b".js" for _ in range(rng.randint(0, 5))]
            libnames = libnames[:max(0, n - k)]
            folders.append([lib, depth + 1, libnames])
            k += len(libnames)
            if rng.random() < 0.45:
                mods = path + b"/node_modules"
                folders.append([mods, depth + 1, []])
                for _ in range(rng.randint(1, 3)):
                    if k >= n:
                        break
                    package(mods + b"/" + short_name(rng), depth + 2)

    while k < n:
        proj = root + b"/" + folder_name(rng)
        folders.append([proj, 2, []])
        mods = proj + b"/node_modules"
        folders.append([mods, 3, []])
        for _ in range(rng.randint(20, 200)):
            if k >= n:
                break
            package(mods + b"/" + short_name(rng), 4)
    return folders


def mixed_folders(rng, n):
    parts = [(0.30, lambda m: levels_folders(rng, m, 0.12, b"src", 1)),
             (0.20, lambda m: photo_folders(rng, m, b"Pictures")),
             (0.10, lambda m: music_folders(rng, m, b"Music")),
             (0.08, lambda m: [[b"Mail", 1, []]] + flat_folder(rng, m, b"Mail/INBOX/cur", True)),
             (0.05, lambda m: flat_folder(rng, m, b"Downloads", False)),
             (0.20, lambda m: package_folders(rng, m, b"projects")),
             (0.01, lambda m: levels_folders(rng, m, 0.1, b".config", 1)),
             (0.06, lambda m: levels_folders(rng, m, 0.1, b"Documents", 1))]
    folders = []
    left = n
    for i, (share, make) in enumerate(parts):
        m = left if i == len(parts) - 1 else int(n * share)
        left -= m
        folders += make(m)
    return folders


def write_folders(root, folders, rng):
    """All folders first, then each one's files (the same bytes twice in one folder
    get another last digit), then the folders' times."""
    root = os.fsencode(root)
    made_dirs = set()
    for path, _, _ in folders:
        if path and path not in made_dirs:
            os.makedirs(os.path.join(root, path), exist_ok=True)
            while path and path not in made_dirs:
                made_dirs.add(path)
                path = path.rpartition(b"/")[0]
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC
    seen = {}
    made_in = {}  # a path may come twice (chains that met), its names once
    for path in made_dirs:  # and no file takes the name of a folder beside it
        parent, _, name = path.rpartition(b"/")
        made_in.setdefault(parent, set()).add(name)
    n = 0
    for path, _, names in folders:
        if not names:
            continue
        dfd = os.open(os.path.join(root, path), os.O_RDONLY | os.O_DIRECTORY)
        made = made_in.setdefault(path, set())
        for name in names:
            tries = 0
            while name in made:  # a new last digit, then more digits
                digit = bytes([48 + rng.randint(0, 9)])
                name = name[:-1] + digit if len(name) > 5 and tries < 5 or len(name) >= 60 else name + digit
                tries += 1
            made.add(name)
            fd = os.open(name, flags, 0o644, dir_fd=dfd)
            if rng.random() < 0.05:
                os.write(fd, rng.randbytes(rng.randint(1, 4096)))
            t = (EPOCH + rng.randint(0, SPAN)) * 10**9 + rng.randrange(10**9)
            os.utime(fd, ns=(t, t))
            os.close(fd)
            key = fold(name)
            seen[key] = seen.get(key, 0) + 1
            n += 1
        os.close(dfd)
    for path in sorted(made_dirs, reverse=True):
        t = (EPOCH + rng.randint(0, SPAN)) * 10**9
        os.utime(os.path.join(root, path), ns=(t, t))
    groups = [v for v in seen.values() if v > 1]
    report(n, len(made_dirs) + 1, groups, max(d for _, d, _ in folders))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("n", type=int)
    ap.add_argument("--shape", default="home",
                    choices=("home", "levels", "camera", "wide", "deep", "mixed"))
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--dup-share", type=float, default=None)
    ap.add_argument("--camera", action="store_true")
    a = ap.parse_args()
    rng = random.Random(a.seed)
    os.makedirs(a.root, exist_ok=True)
    if os.listdir(a.root):
        ap.error(a.root + " is not empty")
    share = a.dup_share
    if a.shape == "home":
        a.dup_share = 0.12 if share is None else share
        shape_home(a, rng)
        return
    if a.shape == "levels":
        folders = levels_folders(rng, a.n, 0.2 if share is None else share)
    elif a.shape == "camera":
        folders = camera_folders(a.n)
    elif a.shape == "wide":
        folders = wide_folders(rng, a.n, 0.12 if share is None else share)
    elif a.shape == "deep":
        folders = deep_folders(rng, a.n, 0.12 if share is None else share)
    else:
        folders = mixed_folders(rng, a.n)
    write_folders(a.root, folders, rng)


if __name__ == "__main__":
    main()
