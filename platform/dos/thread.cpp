// Threads with a cooperative stop. Ids are counted from 2 and never given twice; 1
// stands for every thread that was not made here (the main thread among them).
// A thread that ended and that nobody waited for is joined at the next
// DosCreateThread and at exit, so no thread is ever left joinable.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/queue.h"

namespace {

// Sanitizer builds need far more stack than the caller asks for; the caller's
// figure is taken as a minimum.
const size_t CB_STACK_MIN = 8u << 20;

struct ThreadRec {
  TID tid = 0;
  pthread_t th{};
  PFNTHREAD pfn = nullptr;
  void* pArg = nullptr;
  std::atomic<bool> fStop{false};
  std::atomic<bool> fDone{false};
  std::mutex mtxJoin;  // one joiner at a time
  bool fJoined = false;
};

struct ThreadRegistry {
  std::mutex mtx;
  std::map<TID, std::shared_ptr<ThreadRec>> threads;
  TID nextTid = 2;
  bool fAtExit = false;
};

// Never destroyed: threads may still be running while static objects go away.
ThreadRegistry& TheThreadRegistry() {
  static ThreadRegistry* p = new ThreadRegistry;
  return *p;
}

thread_local ThreadRec* pSelf = nullptr;
// Helper threads of a thread made here answer DosStopRequested for it.
thread_local const std::atomic<bool>* pfStopShared = nullptr;

void* ThreadStart(void* pv) {
  ThreadRec* rec = static_cast<ThreadRec*>(pv);
  pSelf = rec;
  rec->pfn(rec->pArg);
  rec->fDone.store(true, std::memory_order_release);
  return nullptr;
}

// Joins rec once; later callers return at once.
void Join(const std::shared_ptr<ThreadRec>& rec) {
  std::lock_guard<std::mutex> lk(rec->mtxJoin);
  if (rec->fJoined) return;
  pthread_join(rec->th, nullptr);
  rec->fJoined = true;
}

std::shared_ptr<ThreadRec> Take(TID tid) {
  std::lock_guard<std::mutex> lk(TheThreadRegistry().mtx);
  auto it = TheThreadRegistry().threads.find(tid);
  if (it == TheThreadRegistry().threads.end()) return nullptr;
  return it->second;
}

void Forget(TID tid) {
  std::lock_guard<std::mutex> lk(TheThreadRegistry().mtx);
  TheThreadRegistry().threads.erase(tid);
}

void ReapFinished() {
  std::vector<std::shared_ptr<ThreadRec>> done;
  {
    std::lock_guard<std::mutex> lk(TheThreadRegistry().mtx);
    for (auto it = TheThreadRegistry().threads.begin(); it != TheThreadRegistry().threads.end();) {
      if (it->second->fDone.load(std::memory_order_acquire)) {
        done.push_back(it->second);
        it = TheThreadRegistry().threads.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& rec : done) Join(rec);
}

// At exit every thread is asked to stop and given a moment to unwind; one that does
// not end in time is detached rather than joined forever.
void JoinAllAtExit() {
  std::vector<std::shared_ptr<ThreadRec>> all;
  {
    std::lock_guard<std::mutex> lk(TheThreadRegistry().mtx);
    for (auto& [tid, rec] : TheThreadRegistry().threads) all.push_back(rec);
    TheThreadRegistry().threads.clear();
  }
  for (auto& rec : all) rec->fStop.store(true, std::memory_order_release);
  for (auto& rec : all) {
    if (rec.get() == pSelf) continue;
    std::lock_guard<std::mutex> lk(rec->mtxJoin);
    if (rec->fJoined) continue;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += 5;
    if (pthread_timedjoin_np(rec->th, nullptr, &ts) != 0) {
      pthread_detach(rec->th);
      new std::shared_ptr<ThreadRec>(rec);  // the running thread still uses it
    }
    rec->fJoined = true;
  }
}

}  // namespace

APIRET DosCreateThread(PTID ptid, PFNTHREAD pfn, void* pArg, ULONG /*flags*/, ULONG cbStack) {
  if (!ptid || !pfn) return EINVAL;
  ReapFinished();

  auto rec = std::make_shared<ThreadRec>();
  rec->pfn = pfn;
  rec->pArg = pArg;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::max<size_t>(cbStack, CB_STACK_MIN));

  std::lock_guard<std::mutex> lk(TheThreadRegistry().mtx);
  if (!TheThreadRegistry().fAtExit) {
    atexit(JoinAllAtExit);
    TheThreadRegistry().fAtExit = true;
  }
  rec->tid = TheThreadRegistry().nextTid;
  // The id is known to the creator before the thread can run.
  *ptid = rec->tid;
  int rc = pthread_create(&rec->th, &attr, ThreadStart, rec.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    *ptid = 0;
    return static_cast<APIRET>(rc);
  }
  TheThreadRegistry().nextTid++;
  TheThreadRegistry().threads[rec->tid] = rec;
  return 0;
}

APIRET DosKillThread(TID tid) {
  std::shared_ptr<ThreadRec> rec = Take(tid);
  if (!rec) {
    // A thread reaped after it ended may still have messages queued; a stop must
    // never leave them to be handled.
    bool fOurs;
    {
      std::lock_guard<std::mutex> lk(TheThreadRegistry().mtx);
      fOurs = tid >= 2 && tid < TheThreadRegistry().nextTid;
    }
    if (fOurs) MqPurgeFromThread(tid);
    return ESRCH;
  }
  if (rec.get() == pSelf) return EDEADLK;
  rec->fStop.store(true, std::memory_order_release);
  Join(rec);
  Forget(tid);
  MqPurgeFromThread(tid);
  return 0;
}

APIRET DosWaitThread(TID tid) {
  std::shared_ptr<ThreadRec> rec = Take(tid);
  if (!rec) return ESRCH;
  if (rec.get() == pSelf) return EDEADLK;
  Join(rec);
  Forget(tid);
  return 0;
}

bool DosStopRequested(void) {
  if (pfStopShared && pfStopShared->load(std::memory_order_acquire)) return true;
  return pSelf && pSelf->fStop.load(std::memory_order_acquire);
}

const void* DosStopToken(void) {
  return pSelf ? &pSelf->fStop : pfStopShared;
}

void DosShareStop(const void* pToken) {
  pfStopShared = static_cast<const std::atomic<bool>*>(pToken);
}

TID DosCurrentThread(void) {
  return pSelf ? pSelf->tid : 1;
}
