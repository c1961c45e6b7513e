// Per-thread message queues. One global lock guards the tables and every queue's
// contents; each queue has its own condition variable for the thread that waits on it.
// The tables are allocated once and never destroyed, so threads that still post
// while the process exits never meet a destroyed object.
#include "platform/dos/queue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/dos/dos.h"

namespace {

struct Posted {
  QMSG qmsg;
  TID tidFrom;
};

struct Queue {
  HMQ hmq = NULLHANDLE;
  bool fDestroyed = false;
  std::deque<Posted> msgs;
  std::condition_variable cv;
  // The hook runs on the posting thread outside the global lock; its own (recursive)
  // lock lets MqSetWakeHook wait until no call of the old hook is still running.
  std::recursive_mutex mtxHook;
  void (*pfnWake)(void*) = nullptr;
  void* pvWake = nullptr;
};

struct QueueTables {
  std::mutex mtx;
  std::unordered_map<HMQ, std::shared_ptr<Queue>> queues;
  std::unordered_map<HWND, HMQ> handles;
  // Queues and window handles share one counter, so no number is ever given twice.
  // HWND_DESKTOP is 1; start well above it.
  LHANDLE nextHandle = 0x100;
};

QueueTables& TheQueueTables() {
  static QueueTables* p = new QueueTables;
  return *p;
}

thread_local HMQ hmqThread = NULLHANDLE;

// Caller holds TheQueueTables().mtx.
std::shared_ptr<Queue> FindQueue(HMQ hmq) {
  auto it = TheQueueTables().queues.find(hmq);
  if (it == TheQueueTables().queues.end()) return nullptr;
  return it->second;
}

QMSG MakeMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  QMSG q{};
  q.hwnd = hwnd;
  q.msg = msg;
  q.mp1 = mp1;
  q.mp2 = mp2;
  q.time = static_cast<ULONG>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
  return q;
}

BOOL GetImpl(HMQ hmq, PQMSG pqmsg, bool fWait, bool fTimed, ULONG ms) {
  std::unique_lock<std::mutex> lk(TheQueueTables().mtx);
  std::shared_ptr<Queue> q = FindQueue(hmq);
  if (!q) return FALSE;
  auto ready = [&] { return q->fDestroyed || !q->msgs.empty(); };
  if (fTimed) {
    q->cv.wait_for(lk, std::chrono::milliseconds(ms), ready);
  } else if (fWait) {
    q->cv.wait(lk, ready);
  }
  if (q->fDestroyed || q->msgs.empty()) return FALSE;
  if (pqmsg) *pqmsg = q->msgs.front().qmsg;
  q->msgs.pop_front();
  return TRUE;
}

}  // namespace

HMQ MqCreate(void) {
  std::lock_guard<std::mutex> lk(TheQueueTables().mtx);
  if (hmqThread != NULLHANDLE && TheQueueTables().queues.count(hmqThread)) return NULLHANDLE;
  auto q = std::make_shared<Queue>();
  q->hmq = TheQueueTables().nextHandle++;
  TheQueueTables().queues[q->hmq] = q;
  hmqThread = q->hmq;
  return q->hmq;
}

void MqDestroy(HMQ hmq) {
  std::shared_ptr<Queue> q;
  {
    std::lock_guard<std::mutex> lk(TheQueueTables().mtx);
    q = FindQueue(hmq);
    if (!q) return;
    TheQueueTables().queues.erase(hmq);
    for (auto it = TheQueueTables().handles.begin(); it != TheQueueTables().handles.end();)
      it = it->second == hmq ? TheQueueTables().handles.erase(it) : std::next(it);
    q->fDestroyed = true;
    q->msgs.clear();
    q->cv.notify_all();
    if (hmqThread == hmq) hmqThread = NULLHANDLE;
  }
  // Wait for a hook call in progress on another thread before the caller tears down
  // what the hook uses.
  std::lock_guard<std::recursive_mutex> lkHook(q->mtxHook);
  q->pfnWake = nullptr;
  q->pvWake = nullptr;
}

HMQ MqQueryCurrent(void) {
  std::lock_guard<std::mutex> lk(TheQueueTables().mtx);
  return TheQueueTables().queues.count(hmqThread) ? hmqThread : NULLHANDLE;
}

HWND MqCreateHandle(HMQ hmq) {
  std::lock_guard<std::mutex> lk(TheQueueTables().mtx);
  if (!TheQueueTables().queues.count(hmq)) return NULLHANDLE;
  HWND hwnd = TheQueueTables().nextHandle++;
  TheQueueTables().handles[hwnd] = hmq;
  return hwnd;
}

void MqDestroyHandle(HWND hwnd) {
  std::lock_guard<std::mutex> lk(TheQueueTables().mtx);
  auto it = TheQueueTables().handles.find(hwnd);
  if (it == TheQueueTables().handles.end()) return;
  // Messages for a window that no longer exists would reach nobody.
  if (std::shared_ptr<Queue> q = FindQueue(it->second))
    std::erase_if(q->msgs, [&](const Posted& p) { return p.qmsg.hwnd == hwnd; });
  TheQueueTables().handles.erase(it);
}

HMQ MqQueryQueue(HWND hwnd) {
  std::lock_guard<std::mutex> lk(TheQueueTables().mtx);
  auto it = TheQueueTables().handles.find(hwnd);
  return it == TheQueueTables().handles.end() ? NULLHANDLE : it->second;
}

// The queue that a message for hwnd goes to (NULLHANDLE: the caller's own), or
// NULLHANDLE for an unknown handle. TheQueueTables().mtx is held.
static HMQ TargetQueueLocked(HWND hwnd) {
  if (hwnd == NULLHANDLE) return hmqThread;
  auto it = TheQueueTables().handles.find(hwnd);
  return it == TheQueueTables().handles.end() ? NULLHANDLE : it->second;
}

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  TID tidFrom = DosCurrentThread();
  std::shared_ptr<Queue> q;
  {
    std::lock_guard<std::mutex> lk(TheQueueTables().mtx);
    q = FindQueue(TargetQueueLocked(hwnd));
    if (!q) return FALSE;
    q->msgs.push_back(Posted{MakeMsg(hwnd, msg, mp1, mp2), tidFrom});
    q->cv.notify_all();
  }
  std::lock_guard<std::recursive_mutex> lkHook(q->mtxHook);
  if (q->pfnWake) q->pfnWake(q->pvWake);
  return TRUE;
}

BOOL MqGet(HMQ hmq, PQMSG pqmsg, BOOL fWait) {
  return GetImpl(hmq, pqmsg, fWait, false, 0);
}

BOOL MqGetTimeout(HMQ hmq, PQMSG pqmsg, ULONG ms) {
  return GetImpl(hmq, pqmsg, true, true, ms);
}

ULONG MqCount(HMQ hmq) {
  std::lock_guard<std::mutex> lk(TheQueueTables().mtx);
  std::shared_ptr<Queue> q = FindQueue(hmq);
  return q ? static_cast<ULONG>(q->msgs.size()) : 0;
}

void MqSetWakeHook(HMQ hmq, void (*pfn)(void* pv), void* pv) {
  std::shared_ptr<Queue> q;
  {
    std::lock_guard<std::mutex> lk(TheQueueTables().mtx);
    q = FindQueue(hmq);
  }
  if (!q) return;
  std::lock_guard<std::recursive_mutex> lkHook(q->mtxHook);
  q->pfnWake = pfn;
  q->pvWake = pfn ? pv : nullptr;
}

ULONG MqPurgeFromThread(TID tid) {
  std::lock_guard<std::mutex> lk(TheQueueTables().mtx);
  size_t cRemoved = 0;
  for (auto& [hmq, q] : TheQueueTables().queues)
    cRemoved += std::erase_if(q->msgs, [&](const Posted& p) { return p.tidFrom == tid; });
  return static_cast<ULONG>(cRemoved);
}

ULONG MqPurge(HWND hwnd, ULONG msgFirst, ULONG msgLast) {
  std::lock_guard<std::mutex> lk(TheQueueTables().mtx);
  std::shared_ptr<Queue> q = FindQueue(TargetQueueLocked(hwnd));
  if (!q) return 0;
  size_t cRemoved = std::erase_if(q->msgs, [&](const Posted& p) {
    return p.qmsg.hwnd == hwnd && p.qmsg.msg >= msgFirst && p.qmsg.msg <= msgLast;
  });
  return static_cast<ULONG>(cRemoved);
}
