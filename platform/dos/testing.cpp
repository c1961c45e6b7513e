// The services' test seams, over the drive store and the volume lookup's folder.
#include "platform/dos/testing.h"

#include <unistd.h>

#include "platform/dos/drive_store.h"

// Swaps the shared drive store's contents for a test's own while holding its lock; the other
// functions hand mountinfo text to the table builder and redirect the volume lookup's folder.
void DosTestSetDriveTable(const std::vector<DriveEntry>& drives, ULONG ulCurrent,
                          const char* pszCurDir) {
  DriveStore& s = TheDriveStore();
  std::lock_guard<std::mutex> lk(s.mtx);
  s.fLoaded = true;
  s.drives = drives;
  for (CurrentDir& cd : s.dirs) {
    if (cd.fd >= 0) close(cd.fd);
    cd.fd = -1;
    cd.strDir.clear();
    cd.cRealTail = 0;
    cd.vTail.clear();
  }
  s.ulCurrent = ulCurrent;
  // The bound guards the index into dirs; with a larger number every directory stays at its root.
  if (ulCurrent < 27 && pszCurDir) DriveAppendParts(s.dirs[ulCurrent].strDir, pszCurDir);
}

std::vector<DriveEntry> DriveTableFromMountinfo(const std::string& text) {
  return DriveBuildTable(text, false);
}

void DosTestSetUdevDataDir(const char* pszDir) {
  strUdevDataDir = pszDir ? pszDir : kszUdevDataDir;
}
