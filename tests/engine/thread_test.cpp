// Threads: ids, cooperative stop, waiting, reaping, and the purge that goes with a stop.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/engine/dos_fixture.h"

namespace {

using dos_test::ThreadQueue;

struct Shared {
  HWND hwnd = NULLHANDLE;
  std::atomic<bool> fStarted{false};
  std::atomic<bool> fUnwound{false};
  std::atomic<TID> tidSeen{0};
  std::atomic<bool> fRelease{false};
  std::atomic<pid_t> kernelTid{0};
};

// Posts as it runs and spins until asked to stop, as a walk does.
void PostUntilStopped(void* pv) {
  auto* s = static_cast<Shared*>(pv);
  s->tidSeen = DosCurrentThread();
  WinPostMsg(s->hwnd, WM_USER, MPVOID, MPVOID);
  s->fStarted = true;
  while (!DosStopRequested()) std::this_thread::yield();
  s->fUnwound = true;
}

void WaitForRelease(void* pv) {
  auto* s = static_cast<Shared*>(pv);
  s->tidSeen = DosCurrentThread();
  while (!s->fRelease) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  WinPostMsg(s->hwnd, WM_USER + 1, MPVOID, MPVOID);
}

void DeepRecursion(void* pv) {
  // Needs several MiB of stack whatever the caller asked for.
  struct Frame {
    static int Down(int n) {
      volatile char buf[1024];
      buf[0] = char(n);
      return n == 0 ? buf[0] : Down(n - 1) + buf[0];
    }
  };
  *static_cast<int*>(pv) = Frame::Down(4000);
}

void Nothing(void*) {}

TEST(Thread, IdsStartAtTwoAndAreNeverReused) {
  EXPECT_EQ(DosCurrentThread(), 1u);
  EXPECT_FALSE(DosStopRequested());
  TID prev = 1;
  for (int i = 0; i < 5; i++) {
    TID tid = 0;
    ASSERT_EQ(DosCreateThread(&tid, Nothing, nullptr, 0, 90000), 0u);
    EXPECT_GT(tid, prev);
    prev = tid;
    EXPECT_EQ(DosWaitThread(tid), 0u);
    EXPECT_EQ(DosWaitThread(tid), ULONG(ESRCH));
  }
  EXPECT_EQ(DosKillThread(0), ULONG(ESRCH));
  EXPECT_EQ(DosKillThread(1), ULONG(ESRCH));
  EXPECT_EQ(DosKillThread(prev + 1000), ULONG(ESRCH));
}

TEST(Thread, StackIsLargeEvenWhenSmallIsAsked) {
  int r = -1;
  TID tid;
  ASSERT_EQ(DosCreateThread(&tid, DeepRecursion, &r, 0, 90000), 0u);
  ASSERT_EQ(DosWaitThread(tid), 0u);
  EXPECT_GE(r, 0);
}

// The stop is cooperative: the thread sees its own flag, unwinds, is joined before
// DosKillThread returns, and what it posted is gone from the queue.
TEST(Thread, KillStopsJoinsAndPurges) {
  ThreadQueue tq;
  HMQ hmq = tq.hmq;
  Shared s;
  s.hwnd = MqCreateHandle(hmq);
  WinPostMsg(s.hwnd, WM_USER + 9, MPVOID, MPVOID);  // posted by thread 1: stays
  TID tid;
  ASSERT_EQ(DosCreateThread(&tid, PostUntilStopped, &s, 0, 90000), 0u);
  while (!s.fStarted) std::this_thread::yield();
  EXPECT_EQ(s.tidSeen.load(), tid);
  EXPECT_FALSE(DosStopRequested());  // the flag is per thread
  EXPECT_EQ(MqCount(hmq), 2u);
  EXPECT_EQ(DosKillThread(tid), 0u);
  EXPECT_TRUE(s.fUnwound);
  QMSG q;
  ASSERT_TRUE(MqGet(hmq, &q, FALSE));
  EXPECT_EQ(q.msg, ULONG(WM_USER + 9));
  EXPECT_FALSE(MqGet(hmq, &q, FALSE));
  EXPECT_EQ(DosKillThread(tid), ULONG(ESRCH));
}

void PostAndReturn(void* pv) {
  auto* s = static_cast<Shared*>(pv);
  WinPostMsg(s->hwnd, WM_USER + 1, MPVOID, MPVOID);
  s->kernelTid = gettid();
}

// A thread that ended on its own is reaped by the next DosCreateThread; a stop of it
// afterwards finds it gone, but its last message still must not survive the stop.
TEST(Thread, FinishedThreadIsReapedAndStopStillPurgesItsMessages) {
  ThreadQueue tq;
  HMQ hmq = tq.hmq;
  Shared s;
  s.hwnd = MqCreateHandle(hmq);
  TID tid;
  ASSERT_EQ(DosCreateThread(&tid, PostAndReturn, &s, 0, 0), 0u);
  // Ended for certain once its kernel task is gone.
  while (!s.kernelTid) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string strTask = "/proc/self/task/" + std::to_string(s.kernelTid.load());
  for (int i = 0; i < 10000 && access(strTask.c_str(), F_OK) == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  TID tidNext;
  ASSERT_EQ(DosCreateThread(&tidNext, Nothing, nullptr, 0, 0), 0u);
  EXPECT_EQ(MqCount(hmq), 1u);
  EXPECT_EQ(DosKillThread(tid), ULONG(ESRCH));
  EXPECT_EQ(MqCount(hmq), 0u);
  EXPECT_EQ(DosWaitThread(tidNext), 0u);
}

// Whether the kernel has the thread asleep in a call (state S or D in its stat line).
bool Asleep(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  size_t at = line.rfind(')');
  return at != std::string::npos && at + 2 < line.size() &&
         (line[at + 2] == 'S' || line[at + 2] == 'D');
}

// DosWaitThread waits for a thread that is still running (released only once the
// waiter is asleep in the call) and leaves the thread's messages queued.
TEST(Thread, WaitKeepsMessages) {
  ThreadQueue tq;
  HMQ hmq = tq.hmq;
  Shared s;
  s.hwnd = MqCreateHandle(hmq);
  TID tid;
  ASSERT_EQ(DosCreateThread(&tid, WaitForRelease, &s, 0, 0), 0u);
  pid_t waiter = gettid();
  std::thread releaser([&] {
    while (!Asleep(waiter)) std::this_thread::yield();
    s.fRelease = true;
  });
  EXPECT_EQ(DosWaitThread(tid), 0u);
  releaser.join();
  EXPECT_EQ(s.tidSeen.load(), tid);
  EXPECT_EQ(MqCount(hmq), 1u);
}

// Joins of the thread a test watches, counted on their way to the C library's.
std::atomic<pthread_t> thWatched{0};
std::atomic<int> cWatchedJoins{0};

// Records the thread it runs on for the join count, then runs until stopped.
void WatchedUntilStopped(void* pv) {
  thWatched = pthread_self();
  PostUntilStopped(pv);
}

// Two threads stopping the same thread at once, again and again in both orders: each
// call stops it or finds it gone, at least one stops it, and the thread is joined
// exactly once.
TEST(Thread, ConcurrentStopsAreSafe) {
  for (int round = 0; round < 50; round++) {
    Shared s;
    cWatchedJoins = 0;
    TID tid;
    ASSERT_EQ(DosCreateThread(&tid, WatchedUntilStopped, &s, 0, 0), 0u);
    while (!s.fStarted) std::this_thread::yield();
    APIRET rc1 = 99, rc2 = 99;
    std::atomic<int> cReady{0};
    auto together = [&] {
      cReady++;
      while (cReady < 2) std::this_thread::yield();
    };
    std::thread a([&] {
      together();
      rc1 = round % 2 ? DosKillThread(tid) : DosWaitThread(tid);
    });
    std::thread b([&] {
      together();
      rc2 = round % 2 ? DosWaitThread(tid) : DosKillThread(tid);
    });
    a.join();
    b.join();
    thWatched = 0;
    EXPECT_TRUE(s.fUnwound);
    EXPECT_TRUE(rc1 == 0 || rc1 == ESRCH) << rc1;
    EXPECT_TRUE(rc2 == 0 || rc2 == ESRCH) << rc2;
    EXPECT_TRUE(rc1 == 0 || rc2 == 0);
    EXPECT_EQ(cWatchedJoins.load(), 1) << "round " << round;
  }
}

}  // namespace

// Every join of this test binary passes here; those of the watched thread are counted.
extern "C" int pthread_join(pthread_t th, void** ppv) {
  using PFNJOIN = int (*)(pthread_t, void**);
  static PFNJOIN pfnReal = reinterpret_cast<PFNJOIN>(dlsym(RTLD_NEXT, "pthread_join"));
  if (th == thWatched.load()) cWatchedJoins++;
  return pfnReal(th, ppv);
}
