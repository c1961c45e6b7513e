// Comparing files of one size (content_reader.h): side by side chunk by chunk, or,
// for many, by hashes first and their bytes after.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/content_reader.h"

namespace content {

namespace {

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

}  // namespace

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

// One chunk [off, off + n) of every open member read into buf, the subclasses split
// where the bytes differ, and the members settled alone closed.
void Reader::ReadChunk(const ULONG* pReps, size_t k, CONTENTFILE* f, size_t* sub,
                       unsigned char* buf, size_t cbChunk, uint64_t off, size_t n) {
  for (size_t m = 0; m < k; m++)
    if (f[m].fd >= 0 && !Read(pReps[m], &f[m], off, buf + m * cbChunk, n))
      CloseMember(pReps, f, sub, m);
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
    if (f[m].fd >= 0 && !SharesSubclass(f, sub, k, m)) CloseMember(pReps, f, sub, m);
}

// A member that is read no further: closed, and out of every subclass unless it was
// compared to the end.
void Reader::CloseMember(const ULONG* pReps, CONTENTFILE* f, size_t* sub, size_t m) {
  Finish(pReps[m], &f[m]);
  if (e_[pReps[m]].bState != CONTENT_COMPARED) sub[m] = KLOCKSTEP;
}

// Whether another open member shares m's subclass.
bool Reader::SharesSubclass(const CONTENTFILE* f, const size_t* sub, size_t k, size_t m) {
  for (size_t r = 0; r < k; r++)
    if (r != m && f[r].fd >= 0 && sub[r] == sub[m]) return true;
  return false;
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
      if (f[m].fd >= 0 && !SharesSubclass(f, sub, k, m)) CloseMember(pReps, f, sub, m);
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
        ReadChunk(pReps, k, f, sub, buf, cbChunk, off, n);
        off += n;
      }
    }
    for (size_t m = 0; m < k; m++) CloseMember(pReps, f, sub, m);
  } catch (...) {
    for (size_t m = 0; m < k; m++) DosContentClose(&f[m]);
    throw;
  }
  for (size_t m = 0; m < k; m++)
    if (e_[pReps[m]].bState == CONTENT_COMPARED && sub[m] != NONE)
      e_[pReps[m]].iClass = pReps[sub[m]] + 1;
}

}  // namespace content
