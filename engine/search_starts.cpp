// Several starts in one search: which of them are walked. A start that names an
// earlier one's folder again (by identity: another spelling, a link, a bind mount), or
// that the walk of another start reaches by the walk's own rules, is left to that walk,
// so that no folder is walked twice and no file is listed twice.
#include <cerrno>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/search_internal.h"
#include "platform/dos/tree.h"

namespace {

// Set when an open failed for want of descriptors: the plan cannot be trusted then
// (a start it could not look at might be walked twice).
thread_local bool tfShort = false;

int Noted(int fd) {
  if (TreeWantsDescriptor(fd)) tfShort = true;
  return fd;
}

bool SameFolder(const FILEID& a, const FILEID& b) {
  return a.ullIno == b.ullIno && a.ulDev == b.ulDev;
}

// The start's folder as the file services enter it (a link followed where it stands).
int OpenStart(const SEARCHSTART& s) {
  ULONG ulDrive = 0;
  std::string strRest;
  if (!DosResolvePath(s.pszPath, ulDrive, strRest)) return -ENODEV;
  return Noted(TreeOpenDrive(ulDrive, strRest, TREE_LOOKUP));
}

// The folder above folder fd (whose status is ts): through ".." on fd's mount, or, when
// fd is the root of a bind mount, through a mount that shows the bound folder's parent.
// -errno when there is none.
int OpenAbove(int fd, const TREESTAT& ts) {
  if (!ts.fMountRoot) return Noted(TreeOpenParent(fd));
  int fdWide = Noted(TreeOpenWiderView(fd));
  if (fdWide < 0) return fdWide;
  int fdUp = Noted(TreeOpenParent(fdWide));
  TreeClose(fdWide);
  return fdUp;
}

// The folders from fd up to the root of its file system (or of the process), fd's own
// first: those whose walk could reach fd.
std::vector<FILEID> FoldersUpFrom(int fd) {
  std::vector<FILEID> chain;
  TREESTAT ts;
  if (TreeStat(fd, ".", &ts) != 0) return chain;
  chain.push_back(ts.fid);
  int fdHere = Noted(TreeReopen(fd));
  while (fdHere >= 0 && chain.size() < 65536) {
    int fdUp = OpenAbove(fdHere, ts);
    TreeClose(fdHere);
    fdHere = fdUp;
    TREESTAT tsUp;
    if (fdHere < 0 || TreeStat(fdHere, ".", &tsUp) != 0) break;
    // The root of the process, or another file system above this one.
    if (SameFolder(tsUp.fid, ts.fid) || tsUp.fid.ulDev != ts.fid.ulDev) break;
    chain.push_back(tsUp.fid);
    ts = tsUp;
  }
  TreeClose(fdHere);
  return chain;
}

using FOLDERKEY = std::pair<uint32_t, uint64_t>;  // a folder's device and inode

FOLDERKEY KeyOf(const FILEID& fid) {
  return FOLDERKEY(fid.ulDev, fid.ullIno);
}

// The names of the subfolders of the folders listed so far, by their identity: each
// folder is listed once however many starts lie below it.
using NAMECACHE = std::map<FOLDERKEY, std::map<FOLDERKEY, std::string>>;

// The name of subfolder fid in folder fdParent, "" when its listing does not show it (a
// mount on an entry shows another folder there, and is never walked into).
std::string NameIn(NAMECACHE& cache, int fdParent, const FILEID& fid) {
  TREESTAT tsParent;
  if (TreeStat(fdParent, ".", &tsParent) != 0) return std::string();
  auto [it, fNew] = cache.try_emplace(KeyOf(tsParent.fid));
  std::map<FOLDERKEY, std::string>& names = it->second;
  int fdRead = fNew ? Noted(TreeReopenToRead(fdParent)) : -1;
  if (fdRead >= 0) {
    std::vector<char> buf(32 * 1024);
    TreeReadEntries(
        fdRead, buf.data(), buf.size(),
        [&](const char* pszName, size_t cch, TREEKIND kind) {
          TREESTAT ts;
          if (!TreeIsDots(pszName) && (kind == TREE_DIR || kind == TREE_UNKNOWN) &&
              TreeStat(fdParent, pszName, &ts) == 0 && ts.fDir && !ts.fMountRoot)
            names.emplace(KeyOf(ts.fid), std::string(pszName, cch));
          return true;
        },
        TreeListingsEndShort(fdRead));
    TreeClose(fdRead);
  }
  auto found = names.find(KeyOf(fid));
  return found == names.end() ? std::string() : found->second;
}

// The names of the cUp folders on the way from the folder cUp levels above fd down to
// fd, fd's own last; false when one cannot be told (its parent cannot be read, and so
// is not walked either).
bool NamesDownTo(NAMECACHE& cache, int fd, size_t cUp, std::vector<std::string>& names) {
  names.assign(cUp, std::string());
  int fdChild = Noted(TreeReopen(fd));
  for (size_t k = 0; k < cUp && fdChild >= 0; k++) {
    TREESTAT ts;
    int fdUp = TreeStat(fdChild, ".", &ts) == 0 ? OpenAbove(fdChild, ts) : -ENOENT;
    TreeClose(fdChild);
    fdChild = fdUp;
    if (fdChild >= 0) names[cUp - 1 - k] = NameIn(cache, fdChild, ts.fid);
    if (names[cUp - 1 - k].empty()) {
      TreeClose(fdChild);
      return false;
    }
  }
  TreeClose(fdChild);
  return fdChild >= 0 || cUp == 0;
}

// How the walk from a folder fares along a path of names: it reaches the folder at its
// end, the path is real but the walk leaves a folder of it out (by its name or the
// depth), or the names lead to no such folder (a link, another mount, gone).
enum class Way { kReached, kLeftOut, kNoPath };

// The walk from folder fdOuter, by the run's rules, along names to folder fid: a real
// folder at every step on the same mount, none left out by its name, within the depth.
Way WalkAlong(const SEARCHRUN* pRun, int fdOuter, const std::vector<std::string>& names,
              const FILEID& fid) {
  bool fLeftOut = pRun->ulMaxDepth && names.size() + 1 > pRun->ulMaxDepth;
  int fd = Noted(TreeReopen(fdOuter));
  for (const std::string& name : names) {
    fLeftOut = fLeftOut || (name[0] == '.' && !pRun->fHidden) || NameExcluded(pRun, name.c_str());
    int fdNext = fd >= 0 && !TreeIsDots(name.c_str())
                     ? Noted(TreeOpenChild(fd, name.c_str(), TREE_LOOKUP))
                     : -ENOENT;
    TreeClose(fd);
    fd = fdNext;
  }
  TREESTAT ts;
  bool fThere = fd >= 0 && TreeStat(fd, ".", &ts) == 0 && SameFolder(ts.fid, fid);
  TreeClose(fd);
  return !fThere ? Way::kNoPath : fLeftOut ? Way::kLeftOut : Way::kReached;
}

// The names below outer on the way to inner as their program-form paths spell them,
// when inner's path begins with outer's: most often the real way, which then needs no
// folder listed to be found.
std::vector<std::string> NamesInText(const SEARCHSTART& outer, const SEARCHSTART& inner) {
  std::vector<std::string> names;
  ULONG ulOuter = 0, ulInner = 0;
  std::string strOuter, strInner;
  if (!DosResolvePath(outer.pszPath, ulOuter, strOuter) ||
      !DosResolvePath(inner.pszPath, ulInner, strInner) || ulOuter != ulInner)
    return names;
  if (!strOuter.empty()) strOuter += '\\';
  if (strInner.size() <= strOuter.size() || strInner.compare(0, strOuter.size(), strOuter) != 0)
    return names;
  size_t at = strOuter.size();
  while (at <= strInner.size()) {
    size_t end = strInner.find('\\', at);
    if (end == std::string::npos) end = strInner.size();
    names.push_back(strInner.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// What is known of each start while the plan is made.
struct START {
  bool fValid = false;                          // still the folder the caller checked
  std::vector<FILEID> chain;                    // the folders up from it (FoldersUpFrom)
  std::vector<std::pair<ULONG, size_t>> outer;  // starts above it: index, levels up
  enum { UNKNOWN, BUSY, WALKED, LEFT } state = UNKNOWN;
};

struct PLAN {
  const SEARCHRUN* pRun;
  const SEARCHSTART* pStarts;
  std::vector<START> starts;
  NAMECACHE names;
};

// Whether start i is walked: not when one of the starts above it is walked and that
// walk reaches it (the starts above are decided first, each once).
bool Walked(PLAN& plan, ULONG i) {
  START& s = plan.starts[i];
  if (s.state == START::WALKED || s.state == START::LEFT) return s.state == START::WALKED;
  if (s.state == START::BUSY) return false;  // no folder lies above itself
  s.state = START::BUSY;
  bool fWalked = true;
  for (const auto& [j, cUp] : s.outer) {
    if (!Walked(plan, j)) continue;
    int fdInner = OpenStart(plan.pStarts[i]);
    int fdOuter = fdInner >= 0 ? OpenStart(plan.pStarts[j]) : -1;
    // The way the paths spell first; only when it is no real way are the folders on
    // the way up listed to find their names.
    const FILEID& fid = plan.pStarts[i].fid;
    Way way = Way::kNoPath;
    if (fdOuter >= 0)
      way = WalkAlong(plan.pRun, fdOuter, NamesInText(plan.pStarts[j], plan.pStarts[i]), fid);
    std::vector<std::string> names;
    if (fdOuter >= 0 && way == Way::kNoPath && NamesDownTo(plan.names, fdInner, cUp, names))
      way = WalkAlong(plan.pRun, fdOuter, names, fid);
    bool fReached = way == Way::kReached;
    TreeClose(fdInner);
    TreeClose(fdOuter);
    if (fReached) {
      fWalked = false;
      break;
    }
  }
  s.state = fWalked ? START::WALKED : START::LEFT;
  return fWalked;
}

}  // namespace

BOOL QueryCurrentFolderId(FILEID* pfid) {
  ULONG ulDrive = 0;
  std::string strHere;
  if (!DosResolvePath(".", ulDrive, strHere)) return FALSE;
  int fd = TreeOpenDrive(ulDrive, strHere, TREE_LOOKUP);
  TREESTAT ts;
  BOOL fOk = fd >= 0 && TreeStat(fd, ".", &ts) == 0 && ts.fDir;
  TreeClose(fd);
  if (fOk) *pfid = ts.fid;
  return fOk;
}

std::vector<char> PlanStarts(const SEARCHRUN* pRun, const SEARCHSTART* pStarts, ULONG cStarts,
                             BOOL* pfShort) {
  tfShort = false;
  PLAN plan{pRun, pStarts, std::vector<START>(cStarts), {}};
  // The first start of each folder, by identity.
  std::map<FOLDERKEY, ULONG> first;
  std::vector<char> walk(cStarts, 0);
  for (ULONG i = 0; i < cStarts; i++) {
    START& s = plan.starts[i];
    int fd = OpenStart(pStarts[i]);
    if (fd >= 0) s.chain = FoldersUpFrom(fd);
    TreeClose(fd);
    // One that cannot be opened now is left to its walk, which says why.
    s.fValid = fd < 0 || (!s.chain.empty() && SameFolder(s.chain[0], pStarts[i].fid));
    if (!s.fValid) {
      NoteStartUnreadable(const_cast<SEARCHRUN*>(pRun), pStarts[i].pszPath, ESTALE);
      continue;
    }
    walk[i] = first.emplace(KeyOf(pStarts[i].fid), i).second;
  }
  for (ULONG i = 0; i < cStarts; i++) {
    START& s = plan.starts[i];
    for (size_t k = 1; walk[i] && k < s.chain.size(); k++) {
      auto it = first.find(KeyOf(s.chain[k]));
      if (it != first.end() && walk[it->second]) s.outer.emplace_back(it->second, k);
    }
  }
  for (ULONG i = 0; i < cStarts; i++)
    if (walk[i]) walk[i] = Walked(plan, i);
  *pfShort = tfShort;
  return walk;
}
