// The drive table of the process with the current drive: loaded once on first use
// (or installed by a test, testing.h), and the drive calls that need no path.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/dos/dos.h"
#include "platform/dos/drive_store.h"

DriveStore& TheDriveStore(void) {
  static DriveStore* p = new DriveStore;
  return *p;
}

void DriveLoadLocked(void) {
  DriveStore& s = TheDriveStore();
  if (s.fLoaded) return;
  s.fLoaded = true;
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream ss;
  ss << in.rdbuf();
  s.drives = DriveBuildTable(ss.str(), true);

  // The current drive is the one holding the real working directory.
  s.ulCurrent = DRIVE_C;
  char* pszCwd = getcwd(nullptr, 0);
  if (pszCwd) {
    std::string strCwd = pszCwd;
    free(pszCwd);
    const DriveEntry* best = nullptr;
    std::string strBestRest;
    for (const DriveEntry& de : s.drives) {
      const std::string& m = de.mountPoint;
      std::string strRest;
      if (m == "/") {
        strRest = strCwd.substr(1);
      } else if (strCwd == m) {
      } else if (strCwd.compare(0, m.size(), m) == 0 && strCwd[m.size()] == '/') {
        strRest = strCwd.substr(m.size() + 1);
      } else {
        continue;
      }
      if (!best || m.size() > best->mountPoint.size()) {
        best = &de;
        strBestRest = strRest;
      }
    }
    if (best && strBestRest.find('\\') == std::string::npos) {
      s.ulCurrent = best->ulDrive;
      std::replace(strBestRest.begin(), strBestRest.end(), '/', '\\');
      s.dirs[best->ulDrive].strDir = strBestRest;
    }
  }
}

const DriveEntry* DriveFindLocked(ULONG ulDrive) {
  DriveLoadLocked();
  for (const DriveEntry& de : TheDriveStore().drives)
    if (de.ulDrive == ulDrive) return &de;
  return nullptr;
}

const std::vector<DriveEntry>& DriveTable(void) {
  DriveStore& s = TheDriveStore();
  std::lock_guard<std::mutex> lk(s.mtx);
  DriveLoadLocked();
  return s.drives;
}

const DriveEntry* DriveTableFind(ULONG ulDrive) {
  std::lock_guard<std::mutex> lk(TheDriveStore().mtx);
  return DriveFindLocked(ulDrive);
}

APIRET DosQueryCurrentDisk(PULONG pulDrive, PULONG pulLogical) {
  DriveStore& s = TheDriveStore();
  std::lock_guard<std::mutex> lk(s.mtx);
  DriveLoadLocked();
  if (pulDrive) *pulDrive = s.ulCurrent;
  if (pulLogical) {
    ULONG map = 0;
    for (const DriveEntry& de : s.drives) map |= 1u << (de.ulDrive - 1);
    *pulLogical = map;
  }
  return 0;
}

APIRET DosSetDefaultDisk(ULONG ulDrive) {
  DriveStore& s = TheDriveStore();
  std::lock_guard<std::mutex> lk(s.mtx);
  if (!DriveFindLocked(ulDrive)) return ENODEV;
  s.ulCurrent = ulDrive;
  return 0;
}

bool DosQueryDriveMount(ULONG ulDrive, std::string& mountPoint) {
  std::lock_guard<std::mutex> lk(TheDriveStore().mtx);
  const DriveEntry* de = DriveFindLocked(ulDrive);
  if (!de) return false;
  mountPoint = de->mountPoint;
  return true;
}
