// Content classes of the name groups (content.h). Each reader thread takes whole name
// groups; within a group the rows are told apart by status first, then by size and
// identity, and only files of one size that are not one file are read.
#include "engine/content.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dos/content_read.h"

void (*pfnContentReadHook)(const FileRecord* pRec, uint64_t offEnd) = nullptr;

namespace {

std::atomic<ULONG> cFilesDone{0}, cFilesTotal{0};
std::atomic<uint64_t> cbReadTotal{0};

const size_t CBSAMPLE = 4096;      // the sample: this much at the start and at the end
const size_t KLOCKSTEP = 16;       // files read side by side at most
const size_t CBBUFFERS = 4 << 20;  // each reader's buffers together
const size_t CBCHUNKMAX = 1 << 20;
const uint64_t CBSPARSE = 4 << 20;  // files from this size on are asked for their holes

struct Stopped {};

uint64_t HashBytes(const unsigned char* p, size_t cb, uint64_t h) {
  const uint64_t K = 0x9E3779B97F4A7C15ull;
  size_t i = 0;
  for (; i + 8 <= cb; i += 8) {
    uint64_t w;
    memcpy(&w, p + i, 8);
    h = (h ^ w) * K;
    h ^= h >> 29;
  }
  for (; i < cb; i++) h = (h ^ p[i]) * K;
  return h ^ (h >> 32);
}

bool SameId(const FILEID& a, const FILEID& b) {
  return a.ulDev == b.ulDev && a.ullIno == b.ullIno;
}

// One name group's rows [g0, g1) and the run's tables.
struct GROUPREF {
  uint64_t ullOrder;  // where its first file lies on a rotating disk, else 0
  ULONG g0, g1;
};

class Reader {
 public:
  Reader(FileRecord* pTable, CONTENTENTRY* pEntries, const CONTENTRUN* pRun, size_t kLock)
      : t_(pTable), e_(pEntries), run_(pRun), kLock_(kLock) {
    pDirs_ = DosContentDirsCreate();
    if (!pDirs_) throw std::bad_alloc();
  }
  ~Reader() { DosContentDirsFree(pDirs_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  void Group(ULONG g0, ULONG g1);
  CONTENTDIRS* Dirs() { return pDirs_; }

 private:
  void StatusOfRows(ULONG g0, ULONG g1);
  void CompareSet(std::vector<ULONG>& reps);
  void CompareEmpty(const std::vector<ULONG>& reps);
  void Lockstep(const ULONG* pReps, size_t k);
  bool HashFile(ULONG row, bool fSample, uint64_t* pHash);
  void ConfirmByHash(std::vector<ULONG>& reps);
  void Number(ULONG g0, ULONG g1);
  void Reorder(ULONG g0, ULONG g1);

  void CheckStop() {
    if (run_->pfnStop && run_->pfnStop(run_->pvStop)) throw Stopped();
  }
  void Fail(ULONG row, APIRET rc) {
    // A name that holds another file, or no regular file any more, changed since it
    // was listed.
    bool fChanged = rc == ENOENT || rc == ESTALE || rc == ENOEXEC || rc == ELOOP || rc == ENOTDIR;
    e_[row].bState = fChanged ? CONTENT_CHANGED : CONTENT_UNREADABLE;
    e_[row].bErr = (UCHAR)(rc < 256 ? rc : EIO);
  }
  bool Open(ULONG row, CONTENTFILE* pf) {
    APIRET rc = DosContentOpen(pDirs_, t_[row].szPath, t_[row].szName, &t_[row].fid, pf);
    if (!rc && pf->stamp.cbFile != t_[row].cbFile) {
      DosContentClose(pf);
      rc = ESTALE;
    }
    if (rc) Fail(row, rc);
    return rc == 0;
  }
  // Closes a file that was read; a change while it was open makes it changed.
  void Finish(ULONG row, CONTENTFILE* pf) {
    if (pf->fd < 0) return;
    if (e_[row].bState == CONTENT_COMPARED &&
        DosContentUnchanged(pDirs_, t_[row].szPath, t_[row].szName, pf) != 0)
      Fail(row, ESTALE);
    DosContentClose(pf);
  }
  unsigned char* Buffer(size_t cb) {
    if (buf_.size() < cb) buf_.resize(cb);
    return buf_.data();
  }
  bool Read(ULONG row, CONTENTFILE* pf, uint64_t off, unsigned char* p, size_t cb) {
    size_t cbRead = 0;
    APIRET rc = DosContentRead(pf, off, p, cb, &cbRead);
    cbReadTotal.fetch_add(cbRead, std::memory_order_relaxed);
    if (pfnContentReadHook) pfnContentReadHook(&t_[row], off + cbRead);
    if (!rc && cbRead != cb) rc = ESTALE;  // shorter than it was
    if (rc) Fail(row, rc);
    return rc == 0;
  }

  FileRecord* t_;
  CONTENTENTRY* e_;
  const CONTENTRUN* run_;
  size_t kLock_;  // files read side by side at most: fewer when descriptors are few
  CONTENTDIRS* pDirs_ = nullptr;
  std::vector<unsigned char> buf_;
  std::vector<ULONG> order_, reps_, labels_;
};

// Every row's own status: what it is now, against what was listed.
void Reader::StatusOfRows(ULONG g0, ULONG g1) {
  for (ULONG i = g0; i < g1; i++) {
    CheckStop();
    CONTENTENTRY& e = e_[i];
    e = CONTENTENTRY{};
    ULONG ulType = 0;
    CONTENTSTAMP st;
    APIRET rc = DosContentStat(pDirs_, t_[i].szPath, t_[i].szName, &ulType, &st);
    if (rc)
      Fail(i, rc);
    else if (!SameId(st.fid, t_[i].fid) || st.cbFile != t_[i].cbFile)
      Fail(i, ESTALE);
    else if (ulType != CONTENT_TYPE_FILE)
      e.bState = CONTENT_SPECIAL;
  }
}

void Reader::Group(ULONG g0, ULONG g1) {
  StatusOfRows(g0, g1);
  // The readable rows by size, then identity: names of one file are neighbours.
  order_.clear();
  for (ULONG i = g0; i < g1; i++)
    if (e_[i].bState == CONTENT_COMPARED) order_.push_back(i);
  std::sort(order_.begin(), order_.end(), [this](ULONG a, ULONG b) {
    if (t_[a].cbFile != t_[b].cbFile) return t_[a].cbFile < t_[b].cbFile;
    if (t_[a].fid.ulDev != t_[b].fid.ulDev) return t_[a].fid.ulDev < t_[b].fid.ulDev;
    if (t_[a].fid.ullIno != t_[b].fid.ullIno) return t_[a].fid.ullIno < t_[b].fid.ullIno;
    return a < b;
  });
  // labels_[row - g0]: the row of the file this row names (its first name).
  labels_.assign(g1 - g0, 0);
  for (size_t k = 0; k < order_.size();) {
    size_t kEnd = k;
    reps_.clear();
    while (kEnd < order_.size() && t_[order_[kEnd]].cbFile == t_[order_[k]].cbFile) {
      ULONG rep = order_[kEnd];
      reps_.push_back(rep);
      while (kEnd < order_.size() && SameId(t_[order_[kEnd]].fid, t_[rep].fid))
        labels_[order_[kEnd++] - g0] = rep;
    }
    // A file's class is named by the row of its first member: a file of a size no
    // other file has is a class of its own.
    for (ULONG rep : reps_) e_[rep].iClass = rep + 1;
    if (reps_.size() > 1) CompareSet(reps_);
    k = kEnd;
  }
  // The further names of a file take its verdict.
  for (ULONG i : order_) {
    ULONG rep = labels_[i - g0];
    if (rep == i) continue;
    e_[i].bState = e_[rep].bState;
    e_[i].bErr = e_[rep].bErr;
    e_[i].iClass = e_[rep].iClass;
  }
  Number(g0, g1);
  Reorder(g0, g1);
  cFilesDone.fetch_add(g1 - g0, std::memory_order_relaxed);
}

// Files of one size (reps: one row per file) into classes; iClass holds a class's
// label, the row of one of its files plus one.
void Reader::CompareSet(std::vector<ULONG>& reps) {
  uint64_t cb = t_[reps[0]].cbFile;
  if (cb == 0) return CompareEmpty(reps);
  if (reps.size() <= kLock_) return Lockstep(reps.data(), reps.size());
  // Too many to read side by side: the samples' hashes find the candidates.
  std::vector<std::pair<uint64_t, ULONG>> hashes;
  for (ULONG row : reps) {
    uint64_t h;
    if (HashFile(row, true, &h)) hashes.emplace_back(h, row);
  }
  std::sort(hashes.begin(), hashes.end());
  for (size_t k = 0; k < hashes.size();) {
    size_t kEnd = k;
    std::vector<ULONG> run;
    while (kEnd < hashes.size() && hashes[kEnd].first == hashes[k].first)
      run.push_back(hashes[kEnd++].second);
    if (run.size() <= kLock_)
      Lockstep(run.data(), run.size());
    else
      ConfirmByHash(run);
    k = kEnd;
  }
}

// Empty files hold the same no bytes; still each must be a file that can be read.
void Reader::CompareEmpty(const std::vector<ULONG>& reps) {
  ULONG label = 0;
  for (ULONG row : reps) {
    CheckStop();
    CONTENTFILE f;
    if (!Open(row, &f)) continue;
    Finish(row, &f);
    if (e_[row].bState != CONTENT_COMPARED) continue;
    if (!label) label = row + 1;
    e_[row].iClass = label;
  }
}

// Reads a file whole (or its sample) into a hash; false when it could not be.
bool Reader::HashFile(ULONG row, bool fSample, uint64_t* pHash) {
  CheckStop();
  CONTENTFILE f;
  if (!Open(row, &f)) return false;
  uint64_t cb = t_[row].cbFile, h = cb;
  unsigned char* p = Buffer(CBCHUNKMAX);
  auto Piece = [&](uint64_t off, size_t n) {
    if (!Read(row, &f, off, p, n)) return false;
    h = HashBytes(p, n, h);
    return true;
  };
  bool ok = true;
  try {
    if (fSample && cb > 2 * CBSAMPLE) {
      ok = Piece(0, CBSAMPLE) && Piece(cb - CBSAMPLE, CBSAMPLE);
    } else {
      for (uint64_t off = 0; ok && off < cb; off += CBCHUNKMAX) {
        CheckStop();
        ok = Piece(off, (size_t)std::min<uint64_t>(CBCHUNKMAX, cb - off));
      }
    }
  } catch (...) {
    DosContentClose(&f);
    throw;
  }
  Finish(row, &f);
  *pHash = h;
  return ok && e_[row].bState == CONTENT_COMPARED;
}

// Many files with one sample: whole-file hashes, then each set of equal hashes
// compared byte by byte with its first file, a batch at a time. Files that differ
// from it are compared among themselves again.
void Reader::ConfirmByHash(std::vector<ULONG>& reps) {
  std::vector<std::pair<uint64_t, ULONG>> hashes;
  for (ULONG row : reps) {
    uint64_t h;
    if (HashFile(row, false, &h)) hashes.emplace_back(h, row);
  }
  std::sort(hashes.begin(), hashes.end());
  for (size_t k = 0; k < hashes.size();) {
    size_t kEnd = k;
    while (kEnd < hashes.size() && hashes[kEnd].first == hashes[k].first) kEnd++;
    ULONG anchor = hashes[k].second;
    std::vector<ULONG> left;
    size_t j = k + 1;
    while (j < kEnd && e_[anchor].bState == CONTENT_COMPARED) {
      ULONG batch[KLOCKSTEP];
      size_t n = 0;
      batch[n++] = anchor;
      while (n < kLock_ && j < kEnd) batch[n++] = hashes[j++].second;
      Lockstep(batch, n);
      for (size_t m = 1; m < n; m++)
        if (e_[batch[m]].bState == CONTENT_COMPARED && e_[batch[m]].iClass != e_[anchor].iClass)
          left.push_back(batch[m]);
    }
    for (; j < kEnd; j++) left.push_back(hashes[j].second);  // the first file changed
    if (left.size() == 1) e_[left[0]].iClass = left[0] + 1;
    if (left.size() > 1) CompareSet(left);
    k = kEnd;
  }
}

// Reads files of one size side by side, chunk by chunk: the first and last 4 KiB,
// then the rest. sub[m] is the first member of m's subclass so far; a file alone in
// its subclass is settled and read no further.
void Reader::Lockstep(const ULONG* pReps, size_t k) {
  const size_t NONE = KLOCKSTEP;
  CONTENTFILE f[KLOCKSTEP];
  size_t sub[KLOCKSTEP];
  size_t cOpen = 0, first = NONE;
  for (size_t m = 0; m < k; m++) {
    f[m].fd = -1;
    sub[m] = NONE;
    CheckStop();
    if (!Open(pReps[m], &f[m])) continue;
    if (first == NONE) first = m;
    sub[m] = first;
    cOpen++;
  }
  auto Close = [&](size_t m) {
    Finish(pReps[m], &f[m]);
    if (e_[pReps[m]].bState != CONTENT_COMPARED) sub[m] = NONE;
  };
  // Whether another open member shares m's subclass.
  auto Shared = [&](size_t m) {
    for (size_t r = 0; r < k; r++)
      if (r != m && f[r].fd >= 0 && sub[r] == sub[m]) return true;
    return false;
  };
  try {
    const uint64_t cb = t_[pReps[0]].cbFile;
    size_t cbChunk =
        std::clamp<size_t>(CBBUFFERS / std::max<size_t>(cOpen, 1), 64 << 10, CBCHUNKMAX);
    cbChunk &= ~(size_t)4095;
    unsigned char* buf = Buffer(cbChunk * k);
    struct {
      uint64_t a, b;
    } ranges[3] = {{0, cb}, {0, 0}, {0, 0}};
    if (cb > 2 * CBSAMPLE)
      ranges[0] = {0, CBSAMPLE}, ranges[1] = {cb - CBSAMPLE, cb},
      ranges[2] = {CBSAMPLE, cb - CBSAMPLE};
    for (size_t m = 0; m < k; m++)
      if (f[m].fd >= 0 && !Shared(m)) Close(m);
    for (int iRange = 0; iRange < 3; iRange++) {
      for (uint64_t off = ranges[iRange].a; off < ranges[iRange].b;) {
        bool fAny = false;
        for (size_t m = 0; m < k && !fAny; m++) fAny = f[m].fd >= 0;
        if (!fAny) break;
        CheckStop();
        size_t n = (size_t)std::min<uint64_t>(cbChunk, ranges[iRange].b - off);
        if (iRange == 2 && cb >= CBSPARSE) {
          // Where every file has a hole, all read zeros: those bytes are equal unread.
          uint64_t next = ranges[iRange].b;
          for (size_t m = 0; m < k; m++)
            if (f[m].fd >= 0) next = std::min(next, DosContentNextData(&f[m], off, next));
          if ((next & ~(uint64_t)4095) > off) {
            off = std::min(next & ~(uint64_t)4095, ranges[iRange].b);
            continue;
          }
        }
        for (size_t m = 0; m < k; m++)
          if (f[m].fd >= 0 && !Read(pReps[m], &f[m], off, buf + m * cbChunk, n)) Close(m);
        size_t subNew[KLOCKSTEP];
        for (size_t m = 0; m < k; m++) {
          subNew[m] = sub[m];
          if (f[m].fd < 0) continue;
          subNew[m] = m;
          for (size_t r = 0; r < m; r++)
            if (f[r].fd >= 0 && sub[r] == sub[m] && subNew[r] == r &&
                memcmp(buf + r * cbChunk, buf + m * cbChunk, n) == 0) {
              subNew[m] = r;
              break;
            }
        }
        std::copy(subNew, subNew + k, sub);
        for (size_t m = 0; m < k; m++)
          if (f[m].fd >= 0 && !Shared(m)) Close(m);
        off += n;
      }
    }
    for (size_t m = 0; m < k; m++) Close(m);
  } catch (...) {
    for (size_t m = 0; m < k; m++) DosContentClose(&f[m]);
    throw;
  }
  for (size_t m = 0; m < k; m++)
    if (e_[pReps[m]].bState == CONTENT_COMPARED && sub[m] != NONE)
      e_[pReps[m]].iClass = pReps[sub[m]] + 1;
}

// Class and file numbers in the order of the rows, and the flags that tell a class of
// several files and the further names of a file.
void Reader::Number(ULONG g0, ULONG g1) {
  ULONG c = g1 - g0;
  std::vector<ULONG> classOf(c, 0), fileOf(c, 0), cFilesIn(c + 1, 0);
  ULONG cClasses = 0, cFiles = 0;
  for (ULONG i = g0; i < g1; i++) {
    CONTENTENTRY& e = e_[i];
    ULONG rep = labels_[i - g0] ? labels_[i - g0] : i;
    if (!fileOf[rep - g0]) fileOf[rep - g0] = ++cFiles;
    e.iFile = fileOf[rep - g0];
    if (rep != i) e.fsFlags |= CONTENTF_LINK;
    if (e.bState != CONTENT_COMPARED) {
      e.iClass = 0;
      continue;
    }
    ULONG label = e.iClass - 1 - g0;
    if (!classOf[label]) classOf[label] = ++cClasses;
    e.iClass = classOf[label];
    if (rep == i) cFilesIn[e.iClass]++;
  }
  for (ULONG i = g0; i < g1; i++)
    if (e_[i].iClass && cFilesIn[e_[i].iClass] > 1) e_[i].fsFlags |= CONTENTF_IDENTICAL;
}

// The group's rows in the order of their classes, the rows not compared last; rows of
// one class keep their order.
void Reader::Reorder(ULONG g0, ULONG g1) {
  order_.clear();
  for (ULONG i = g0; i < g1; i++) order_.push_back(i);
  auto Key = [this](ULONG i) { return e_[i].iClass ? e_[i].iClass : ~(ULONG)0; };
  std::stable_sort(order_.begin(), order_.end(), [&](ULONG a, ULONG b) { return Key(a) < Key(b); });
  std::vector<FileRecord> recs;
  std::vector<CONTENTENTRY> ents;
  for (ULONG i : order_) {
    recs.push_back(t_[i]);
    ents.push_back(e_[i]);
  }
  for (ULONG k = 0; k < g1 - g0; k++) {
    t_[g0 + k] = recs[k];
    CONTENTENTRY& e = e_[g0 + k];
    e = ents[k];
    if (k == 0) e.fsFlags |= CONTENTF_GROUP_START;
    if (k == 0 || e.iClass == 0 || e.iClass != ents[k - 1].iClass)
      e.fsFlags |= CONTENTF_CLASS_START;
  }
}

// The name groups of the table, in its order.
std::vector<GROUPREF> FindGroups(const FileRecord* t, ULONG c) {
  std::vector<GROUPREF> groups;
  for (ULONG i = 1; i <= c;) {
    ULONG j = i + 1;
    while (j <= c && CompareFileNames(&t[j - 1], &t[j]) == 0) j++;
    groups.push_back(GROUPREF{0, i, j});
    i = j;
  }
  return groups;
}

bool AnyRotational(const FileRecord* t, ULONG c) {
  uint64_t ullLast = ~0ull;
  for (ULONG i = 1; i <= c; i++) {
    if (t[i].fid.ulDev == ullLast) continue;
    ullLast = t[i].fid.ulDev;
    if (DosContentRotational(&t[i].fid)) return true;
  }
  return false;
}

}  // namespace

APIRET ContentCompare(SEARCHREQUEST* pReq, CONTENTENTRY* pEntries, const CONTENTRUN* pRun) {
  FileRecord* t = pReq->pResultTable;
  ULONG c = cResults > 1 ? (ULONG)(cResults - 1) : 0;
  cFilesDone = 0;
  cFilesTotal = c;
  cbReadTotal = 0;
  if (!t || c == 0) return 0;
  std::atomic<bool> fStop{false};
  std::atomic<APIRET> rc{0};
  auto Raise = [&](APIRET err) {
    APIRET none = 0;
    rc.compare_exchange_strong(none, err);
    fStop = true;
  };
  struct StopBoth {
    const CONTENTRUN* pRun;
    std::atomic<bool>* pf;
  } both{pRun, &fStop};
  CONTENTRUN run = *pRun;
  run.pfnStop = [](void* pv) -> BOOL {
    auto* p = static_cast<StopBoth*>(pv);
    return p->pf->load(std::memory_order_relaxed) ||
           (p->pRun->pfnStop && p->pRun->pfnStop(p->pRun->pvStop));
  };
  run.pvStop = &both;
  try {
    std::vector<GROUPREF> groups = FindGroups(t, c);
    // Each reader holds its side-by-side files, its folders and the drives' roots.
    ULONG cThreads = std::max<ULONG>(1, pRun->cThreads);
    ULONG cMaxFiles = DosContentMaxFiles();
    cThreads = std::max<ULONG>(1, std::min<ULONG>(cThreads, cMaxFiles / 64));
    size_t kLock = std::clamp<size_t>(cMaxFiles / cThreads / 4, 2, KLOCKSTEP);
    if (AnyRotational(t, c)) {
      // A rotating disk reads fastest in the order its blocks lie, with little seeking.
      cThreads = std::min<ULONG>(cThreads, 2);
      Reader r(t, pEntries, &run, kLock);
      for (GROUPREF& g : groups)
        g.ullOrder = DosContentPhysical(r.Dirs(), t[g.g0].szPath, t[g.g0].szName);
      std::stable_sort(groups.begin(), groups.end(), [](const GROUPREF& a, const GROUPREF& b) {
        return a.ullOrder < b.ullOrder;
      });
    }
    std::atomic<size_t> next{0};
    auto Work = [&] {
      try {
        Reader r(t, pEntries, &run, kLock);
        for (size_t k; !fStop && (k = next.fetch_add(1)) < groups.size();)
          r.Group(groups[k].g0, groups[k].g1);
      } catch (const Stopped&) {
        Raise(ECANCELED);
      } catch (const std::bad_alloc&) {
        Raise(ENOMEM);
      }
    };
    std::vector<std::thread> helpers;
    for (ULONG k = 1; k < cThreads; k++) {
      try {
        helpers.emplace_back(Work);
      } catch (...) {
        break;  // fewer readers do the same work
      }
    }
    Work();
    for (std::thread& th : helpers) th.join();
  } catch (const std::bad_alloc&) {
    Raise(ENOMEM);
  }
  if (rc) return rc;
  ULONG iGroup = 0;
  for (ULONG i = 1; i <= c; i++) {
    if (pEntries[i].fsFlags & CONTENTF_GROUP_START) iGroup++;
    pEntries[i].iGroup = iGroup;
  }
  return 0;
}

void QueryContentProgress(ULONG* pcFiles, ULONG* pcTotal, uint64_t* pcbRead) {
  *pcFiles = cFilesDone.load(std::memory_order_relaxed);
  *pcTotal = cFilesTotal.load(std::memory_order_relaxed);
  *pcbRead = cbReadTotal.load(std::memory_order_relaxed);
}
