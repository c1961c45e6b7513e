// The per-thread message queue: order, posting across threads, purges, handles.
#include "platform/dos/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/engine/dos_fixture.h"

namespace {

using dos_test::ThreadQueue;

TEST(Queue, OneQueuePerThreadAndOwnQueueByNullHandle) {
  ThreadQueue tq;
  ASSERT_NE(tq.hmq, NULLHANDLE);
  EXPECT_EQ(MqCreate(), NULLHANDLE);
  EXPECT_EQ(MqQueryCurrent(), tq.hmq);

  EXPECT_TRUE(WinPostMsg(NULLHANDLE, WM_USER + 1, MPFROMLONG(7), MPFROMLONG(8)));
  QMSG q;
  ASSERT_TRUE(MqGet(tq.hmq, &q, FALSE));
  EXPECT_EQ(q.hwnd, NULLHANDLE);
  EXPECT_EQ(q.msg, ULONG(WM_USER + 1));
  EXPECT_EQ(LONGFROMMP(q.mp1), 7u);
  EXPECT_EQ(LONGFROMMP(q.mp2), 8u);
  EXPECT_FALSE(MqGet(tq.hmq, &q, FALSE));

  // A thread without a queue cannot post to "its own".
  BOOL fPosted = TRUE;
  std::thread([&] { fPosted = WinPostMsg(NULLHANDLE, WM_USER, MPVOID, MPVOID); }).join();
  EXPECT_FALSE(fPosted);
}

TEST(Queue, HandlesAreNeverReusedAndUnknownHandlesFail) {
  ThreadQueue tq;
  std::vector<HWND> seen;
  for (int i = 0; i < 100; i++) {
    HWND h = MqCreateHandle(tq.hmq);
    ASSERT_NE(h, NULLHANDLE);
    ASSERT_NE(h, HWND_DESKTOP);
    for (HWND old : seen) ASSERT_NE(h, old);
    seen.push_back(h);
    EXPECT_EQ(MqQueryQueue(h), tq.hmq);
    MqDestroyHandle(h);
    EXPECT_EQ(MqQueryQueue(h), NULLHANDLE);
    EXPECT_FALSE(WinPostMsg(h, WM_USER, MPVOID, MPVOID));
  }
  EXPECT_EQ(MqCreateHandle(0xDEAD0000), NULLHANDLE);
  EXPECT_EQ(MqCount(tq.hmq), 0u);
}

TEST(Queue, DestroyDropsMessagesAndHandles) {
  // On a thread of its own: the test thread may hold a queue of an earlier test.
  std::thread([] {
    HMQ hmq = MqCreate();
    ASSERT_NE(hmq, NULLHANDLE);
    HWND h = MqCreateHandle(hmq);
    WinPostMsg(h, WM_USER, MPVOID, MPVOID);
    MqDestroy(hmq);
    EXPECT_EQ(MqQueryCurrent(), NULLHANDLE);
    EXPECT_EQ(MqQueryQueue(h), NULLHANDLE);
    EXPECT_EQ(MqCount(hmq), 0u);
    EXPECT_FALSE(WinPostMsg(h, WM_USER, MPVOID, MPVOID));
    // A new queue for the thread gets a new number.
    HMQ hmq2 = MqCreate();
    EXPECT_NE(hmq2, hmq);
    MqDestroy(hmq2);
  }).join();
}

// Several threads post numbered messages at once: nothing is lost, and each poster's
// messages arrive in the order it posted them.
TEST(Queue, OrderIsKeptPerPosterAcrossThreads) {
  ThreadQueue tq;
  HWND h = MqCreateHandle(tq.hmq);
  const int cThreads = 4, cEach = 2000;
  std::vector<std::thread> posters;
  for (int t = 0; t < cThreads; t++)
    posters.emplace_back([=] {
      for (int i = 0; i < cEach; i++) ASSERT_TRUE(WinPostMsg(h, WM_USER + t, MPFROMLONG(i), 0));
    });
  std::vector<int> next(cThreads, 0);
  QMSG q;
  for (int n = 0; n < cThreads * cEach; n++) {
    ASSERT_TRUE(MqGetTimeout(tq.hmq, &q, 10000));
    int t = int(q.msg - WM_USER);
    ASSERT_EQ(int(LONGFROMMP(q.mp1)), next[t]);
    next[t]++;
  }
  for (auto& th : posters) th.join();
  EXPECT_FALSE(MqGet(tq.hmq, &q, FALSE));
}

TEST(Queue, WaitingGetWakesOnPostAndTimeoutExpires) {
  ThreadQueue tq;
  QMSG q;
  EXPECT_FALSE(MqGetTimeout(tq.hmq, &q, 20));
  HWND h = MqCreateHandle(tq.hmq);
  std::thread poster([=] { WinPostMsg(h, WM_USER + 5, MPVOID, MPVOID); });
  ASSERT_TRUE(MqGet(tq.hmq, &q, TRUE));
  EXPECT_EQ(q.msg, ULONG(WM_USER + 5));
  EXPECT_EQ(q.hwnd, h);
  poster.join();
}

TEST(Queue, WakeHookRunsOnPosterAfterQueueing) {
  ThreadQueue tq;
  struct Seen {
    HMQ hmq;
    std::atomic<int> cCalls{0};
    std::atomic<ULONG> cQueued{0};
  } seen{tq.hmq};
  MqSetWakeHook(
      tq.hmq,
      [](void* pv) {
        auto* p = static_cast<Seen*>(pv);
        p->cQueued = MqCount(p->hmq);
        p->cCalls++;
      },
      &seen);
  HWND h = MqCreateHandle(tq.hmq);
  std::thread([=] { WinPostMsg(h, WM_USER, MPVOID, MPVOID); }).join();
  EXPECT_EQ(seen.cCalls, 1);
  EXPECT_EQ(seen.cQueued, 1u);
  MqSetWakeHook(tq.hmq, nullptr, nullptr);
  WinPostMsg(h, WM_USER, MPVOID, MPVOID);
  EXPECT_EQ(seen.cCalls, 1);
}

TEST(Queue, PurgeByRangeTouchesOnlyThatWindowAndRange) {
  ThreadQueue tq;
  HWND a = MqCreateHandle(tq.hmq), b = MqCreateHandle(tq.hmq);
  for (ULONG m = 10; m <= 14; m++) {
    WinPostMsg(a, m, MPVOID, MPVOID);
    WinPostMsg(b, m, MPVOID, MPVOID);
  }
  EXPECT_EQ(MqPurge(a, 11, 13), 3u);
  std::vector<std::pair<HWND, ULONG>> left;
  QMSG q;
  while (MqGet(tq.hmq, &q, FALSE)) left.push_back({q.hwnd, q.msg});
  std::vector<std::pair<HWND, ULONG>> want = {{a, 10}, {b, 10}, {b, 11}, {b, 12},
                                              {b, 13}, {a, 14}, {b, 14}};
  EXPECT_EQ(left, want);
}

void PostThree(void* pv) {
  HWND h = *static_cast<HWND*>(pv);
  for (int i = 0; i < 3; i++) WinPostMsg(h, WM_USER + 1, MPVOID, MPVOID);
}

// Messages remember the thread that posted them; a purge by thread removes exactly
// those, in every queue, and leaves the others in order.
TEST(Queue, PurgeFromThreadRemovesOnlyThatPostersMessages) {
  ThreadQueue tq;
  HWND h = MqCreateHandle(tq.hmq);
  WinPostMsg(h, WM_USER, MPFROMLONG(1), 0);
  TID tid = 0;
  ASSERT_EQ(DosCreateThread(&tid, PostThree, &h, 0, 0), 0u);
  ASSERT_EQ(DosWaitThread(tid), 0u);
  // A thread not made by DosCreateThread posts as thread 1.
  std::thread([=] { WinPostMsg(h, WM_USER, MPFROMLONG(2), 0); }).join();
  EXPECT_EQ(MqCount(tq.hmq), 5u);
  EXPECT_EQ(MqPurgeFromThread(tid), 3u);
  EXPECT_EQ(MqPurgeFromThread(tid), 0u);
  QMSG q;
  ASSERT_TRUE(MqGet(tq.hmq, &q, FALSE));
  EXPECT_EQ(LONGFROMMP(q.mp1), 1u);
  ASSERT_TRUE(MqGet(tq.hmq, &q, FALSE));
  EXPECT_EQ(LONGFROMMP(q.mp1), 2u);
  EXPECT_FALSE(MqGet(tq.hmq, &q, FALSE));
}

}  // namespace
