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

#include "engine/content_reader.h"
#include "engine/search_hooks.h"
#include "platform/dos/content_read.h"

namespace content {

std::atomic<ULONG> cFilesDone{0}, cFilesTotal{0};
std::atomic<uint64_t> cbReadTotal{0};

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
std::vector<GROUPREF> FindGroups(const FileRecord* t, ULONG c, ULONG ulRule) {
  std::vector<GROUPREF> groups;
  for (ULONG i = 1; i <= c;) {
    ULONG j = i + 1;
    while (j <= c && CompareFileNamesUnder(ulRule, &t[j - 1], &t[j]) == 0) j++;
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

}  // namespace content

using namespace content;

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
    std::vector<GROUPREF> groups = FindGroups(t, c, pReq->ulNameRule);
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
