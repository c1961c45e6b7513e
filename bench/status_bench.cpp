// The status read alone, on one thread: what a tree's directory opens and status calls
// cost, and whether their order, the fields asked for or the call used change it. The
// tree is listed once; the files whose name (ASCII case folded) occurs more than once
// are the shown ones. After one status read of every file, each variant runs once a
// round, rounds interleaved, medians.
//   status_bench TREE [rounds]
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct FILEENT {
  std::string name;
  unsigned long ino;
  bool fShown;
};
struct DIRENT {
  std::string rel;  // below the tree, "" for the tree itself
  std::vector<FILEENT> files;
  bool fAnyShown;
};

const unsigned kMask =
    STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_INO | STATX_MNT_ID;
const int kFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// As the walk and the status read open a directory: no link, no other mount.
int OpenBelow(int fdRoot, const std::string& rel, int fl) {
  if (rel.empty()) return openat(fdRoot, ".", fl | O_DIRECTORY | O_CLOEXEC);
  struct open_how how;
  memset(&how, 0, sizeof(how));
  how.flags = (unsigned)(fl | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
  return (int)syscall(SYS_openat2, fdRoot, rel.c_str(), &how, sizeof(how));
}

// Depth first, each directory's files in the listing's order.
void List(int fdRoot, const std::string& rel, std::vector<DIRENT>* pDirs) {
  int fd = OpenBelow(fdRoot, rel, O_RDONLY);
  if (fd < 0) return;
  static char buf[128 * 1024];
  size_t iDir = pDirs->size();
  pDirs->push_back(DIRENT{rel, {}, false});
  std::vector<std::string> subs;
  for (long cb; (cb = syscall(SYS_getdents64, fd, buf, sizeof(buf))) > 0;)
    for (long off = 0; off < cb;) {
      struct dirent64* d = (struct dirent64*)(buf + off);
      off += d->d_reclen;
      if (!strcmp(d->d_name, ".") || !strcmp(d->d_name, "..")) continue;
      if (d->d_type == DT_DIR)
        subs.push_back(rel.empty() ? d->d_name : rel + "/" + d->d_name);
      else
        (*pDirs)[iDir].files.push_back(FILEENT{d->d_name, d->d_ino, false});
    }
  close(fd);
  for (const std::string& s : subs) List(fdRoot, s, pDirs);
}

void MarkShown(std::vector<DIRENT>& dirs) {
  std::unordered_map<std::string, unsigned> counts;
  auto fold = [](std::string s) {
    for (char& ch : s)
      if (ch >= 'A' && ch <= 'Z') ch = (char)(ch + 32);
    return s;
  };
  for (const DIRENT& d : dirs)
    for (const FILEENT& f : d.files) counts[fold(f.name)]++;
  for (DIRENT& d : dirs)
    for (FILEENT& f : d.files) d.fAnyShown |= f.fShown = counts[fold(f.name)] > 1;
}

// The status of the files (the shown ones, or all), each directory opened once; the
// call is stat(fd, name).
double StatPass(int fdRoot, const std::vector<DIRENT>& dirs, bool fAll,
                const std::function<int(int, const char*)>& stat) {
  double t0 = Now();
  for (const DIRENT& d : dirs) {
    if (!d.fAnyShown && !fAll) continue;
    int fd = OpenBelow(fdRoot, d.rel, O_PATH);
    for (const FILEENT& f : d.files)
      if (fAll || f.fShown) stat(fd, f.name.c_str());
    close(fd);
  }
  return Now() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: status_bench TREE [rounds]\n");
    return 2;
  }
  int cRounds = argc > 2 ? atoi(argv[2]) : 3;
  int fdRoot = open(argv[1], O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fdRoot < 0) {
    perror(argv[1]);
    return 1;
  }
  std::vector<DIRENT> listing;
  double tList = Now();
  List(fdRoot, "", &listing);
  tList = Now() - tList;
  MarkShown(listing);
  size_t cFiles = 0, cShown = 0, cDirsShown = 0;
  for (const DIRENT& d : listing) {
    cFiles += d.files.size();
    cDirsShown += d.fAnyShown;
    for (const FILEENT& f : d.files) cShown += f.fShown;
  }
  printf("%zu folders (%zu with shown files), %zu files, %zu shown; listed in %.3f s\n",
         listing.size(), cDirsShown, cFiles, cShown, tList);

  std::vector<DIRENT> byIno = listing, byName = listing;
  for (DIRENT& d : byIno)
    std::sort(d.files.begin(), d.files.end(),
              [](const FILEENT& a, const FILEENT& b) { return a.ino < b.ino; });
  for (DIRENT& d : byName)
    std::sort(d.files.begin(), d.files.end(),
              [](const FILEENT& a, const FILEENT& b) { return a.name < b.name; });
  auto statxWith = [](unsigned mask, int fl) {
    return [mask, fl](int fd, const char* psz) {
      struct statx stx;
      return statx(fd, psz, kFlags | fl, mask, &stx);
    };
  };
  struct VARIANT {
    const char* psz;
    std::function<double()> run;
  };
  std::vector<VARIANT> variants = {
      {"opens and closes of the folders with shown files",
       [&] {
         double t0 = Now();
         for (const DIRENT& d : listing)
           if (d.fAnyShown) close(OpenBelow(fdRoot, d.rel, O_PATH));
         return Now() - t0;
       }},
      {"statx, listing order",
       [&] { return StatPass(fdRoot, listing, false, statxWith(kMask, 0)); }},
      {"statx, inode order", [&] { return StatPass(fdRoot, byIno, false, statxWith(kMask, 0)); }},
      {"statx, name order", [&] { return StatPass(fdRoot, byName, false, statxWith(kMask, 0)); }},
      {"statx, type size time only",
       [&] {
         return StatPass(fdRoot, listing, false,
                         statxWith(STATX_TYPE | STATX_SIZE | STATX_MTIME, 0));
       }},
      {"statx, AT_STATX_DONT_SYNC",
       [&] { return StatPass(fdRoot, listing, false, statxWith(kMask, AT_STATX_DONT_SYNC)); }},
      {"fstatat",
       [&] {
         return StatPass(fdRoot, listing, false, [](int fd, const char* psz) {
           struct stat st;
           return fstatat(fd, psz, &st, kFlags);
         });
       }},
      {"statx of every file", [&] { return StatPass(fdRoot, listing, true, statxWith(kMask, 0)); }},
  };
  variants.back().run();  // so that no variant is the first to meet a name
  std::vector<std::vector<double>> times(variants.size());
  for (int r = 0; r < cRounds; r++)
    for (size_t i = 0; i < variants.size(); i++) times[i].push_back(variants[i].run());
  for (size_t i = 0; i < variants.size(); i++) {
    std::vector<double>& t = times[i];
    std::sort(t.begin(), t.end());
    printf("%-50s %7.3f s\n", variants[i].psz, t[t.size() / 2]);
  }
  close(fdRoot);
  return 0;
}
