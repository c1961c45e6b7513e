// Linked into korvel-find-testing only: with KORVEL_TEST_SIGNAL_AT_READ set to a signal
// number, the content comparison sends that signal to its own process after the first
// piece it read, so a test interrupts it in the middle of its reads, never by timing.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "engine/search_hooks.h"

namespace {

int g_signal = 0;
std::atomic<bool> g_sent{false};

struct SignalAtRead {
  SignalAtRead() {
    const char* psz = getenv("KORVEL_TEST_SIGNAL_AT_READ");
    if (!psz || !*psz) return;
    g_signal = atoi(psz);
    pfnContentReadHook = [](const FileRecord*, uint64_t) {
      if (!g_sent.exchange(true)) kill(getpid(), g_signal);
    };
  }
} g_signalAtRead;

}  // namespace
