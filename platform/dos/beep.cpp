// DosBeep: the services own the call, the window layer (or nothing) owns the sound.
#include <atomic>

#include "platform/dos/dos.h"

namespace {
std::atomic<PFNBEEPSOUND> g_sound{nullptr};
}  // namespace

void DosSetBeepSound(PFNBEEPSOUND pfn) {
  g_sound.store(pfn);
}

APIRET DosBeep(ULONG ulFrequency, ULONG ulDuration) {
  if (PFNBEEPSOUND pfn = g_sound.load()) pfn(ulFrequency, ulDuration);
  return 0;
}
