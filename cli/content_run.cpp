// The content comparison run from korvel-find: on threads of its own, while this
// thread shows the progress and watches for an interrupt.
#include "cli/content_run.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "cli/results_output.h"
#include "engine/search.h"

// Runs the comparison on a worker thread while the calling thread redraws the progress line, then
// turns the outcome into an exit status. The worker hands back its result through rc and fDone,
// both guarded by mtx. The entry table passes to the caller only on status 0; the other paths free
// it and leave *ppEntries null.
int CompareContent(SEARCHREQUEST& req, ProgressLine& progress, CONTENTENTRY** ppEntries) {
  *ppEntries = nullptr;
  CONTENTENTRY* pEntries = new (std::nothrow) CONTENTENTRY[(size_t)cResults + 1]();
  if (!pEntries) {
    fprintf(stderr, "korvel-find: %.*s\n", (int)SearchTextTrimmed(szErrAllocMemory).size(),
            szErrAllocMemory);
    return 1;
  }
  CONTENTRUN run = {SearchThreadCount(), [](void*) -> BOOL { return gInterrupted != 0; }, nullptr};
  APIRET rc = 0;
  std::mutex mtx;
  std::condition_variable cv;
  bool fDone = false;
  auto Compare = [&] {
    // Runs without the lock, so the waiting thread can wake and draw meanwhile; only the result is
    // stored under it.
    APIRET r = ContentCompare(&req, pEntries, &run);
    std::lock_guard<std::mutex> lock(mtx);
    rc = r;
    fDone = true;
    cv.notify_one();
  };
  try {
    std::thread th(Compare);
    auto t0 = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mtx);
    // The wait ends as soon as fDone is set; each 100 ms without it gives one redraw.
    while (!cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return fDone; })) {
      progress.CheckResize();
      if (!progress.Enabled()) continue;
      ULONG cDone, cTotal;
      uint64_t cbRead;
      QueryContentProgress(&cDone, &cTotal, &cbRead);
      double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      char full[128], brief[96];
      snprintf(full, sizeof full, "%lu of %lu files compared, %.1f MiB read, %.1f s",
               (unsigned long)cDone, (unsigned long)cTotal, (double)cbRead / (1 << 20), secs);
      snprintf(brief, sizeof brief, "%lu of %lu files, %.0f MiB, %.1f s", (unsigned long)cDone,
               (unsigned long)cTotal, (double)cbRead / (1 << 20), secs);
      progress.Draw(full, brief);
    }
    lock.unlock();
    th.join();
    progress.Clear();
  } catch (const std::system_error&) {
    // The thread constructor threw, so Compare has not run yet and the work is not done twice.
    Compare();  // no thread to spare: compared on this one, without progress
  }
  // Tested before rc, so a signal decides the status even if the comparison finished: SIGTERM, 15,
  // gives 143.
  if (int sig = gInterrupted) {
    delete[] pEntries;
    return 128 + sig;
  }
  if (rc == ECANCELED) {
    delete[] pEntries;
    return 130;
  }
  if (rc) {
    delete[] pEntries;
    fprintf(stderr, "korvel-find: %.*s\n", (int)SearchTextTrimmed(szErrAllocMemory).size(),
            szErrAllocMemory);
    return 1;
  }
  *ppEntries = pEntries;
  return 0;
}
