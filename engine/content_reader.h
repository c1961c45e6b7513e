// The content comparison's reader (content.cpp, content_compare.cpp): one per thread,
// holding its open folders, its buffers and the files it reads side by side.
#pragma once
#include <atomic>
#include <cerrno>
#include <new>
#include <vector>

#include "engine/content.h"
#include "engine/search_hooks.h"
#include "platform/dos/content_read.h"

namespace content {

// The running comparison's progress (QueryContentProgress).
extern std::atomic<ULONG> cFilesDone, cFilesTotal;
extern std::atomic<uint64_t> cbReadTotal;

inline constexpr size_t CBSAMPLE = 4096;      // the sample: this much at the start and at the end
inline constexpr size_t KLOCKSTEP = 16;       // files read side by side at most
inline constexpr size_t CBBUFFERS = 4 << 20;  // each reader's buffers together
inline constexpr size_t CBCHUNKMAX = 1 << 20;
inline constexpr uint64_t CBSPARSE = 4 << 20;  // files from this size on are asked for their holes

struct Stopped {};

inline bool SameId(const FILEID& a, const FILEID& b) {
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
  void ReadChunk(const ULONG* pReps, size_t k, CONTENTFILE* f, size_t* sub, unsigned char* buf,
                 size_t cbChunk, uint64_t off, size_t n);
  void CloseMember(const ULONG* pReps, CONTENTFILE* f, size_t* sub, size_t m);
  static bool SharesSubclass(const CONTENTFILE* f, const size_t* sub, size_t k, size_t m);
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
    SearchNoteContentRead(&t_[row], off + cbRead);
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

}  // namespace content
