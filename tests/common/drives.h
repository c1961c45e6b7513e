// Folders used as drives: the services' drive table replaced for a test, given back
// to an empty table when the guard goes.
#pragma once
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/testing.h"

namespace korvel_test {

inline constexpr ULONG kDriveC = 3, kDriveD = 4;

// The table entry of a folder mounted as drive ulDrive.
inline DriveEntry FolderDrive(ULONG ulDrive, const std::string& mountPoint,
                              const std::string& fsType = "ext4",
                              const std::string& source = "/dev/test", unsigned devMajor = 0,
                              unsigned devMinor = 0) {
  DriveEntry e;
  e.ulDrive = ulDrive;
  e.mountPoint = mountPoint;
  e.fsType = fsType;
  e.source = source;
  e.devMajor = devMajor;
  e.devMinor = devMinor;
  return e;
}

// Installs the folders as drives C:, D:, ... with C: current at pszCurDir.
inline void UseFolderDrives(const std::vector<std::string>& roots, const char* pszCurDir = "") {
  std::vector<DriveEntry> drives;
  ULONG ul = kDriveC;
  for (const std::string& root : roots) drives.push_back(FolderDrive(ul++, root));
  DosTestSetDriveTable(drives, kDriveC, pszCurDir);
}

// "/" as C: and folder as D:, the current drive (at pszCurDir), as the dialog tests
// see the system.
inline void UseRootAndFolder(const std::string& folder, ULONG ulCurrent = kDriveD,
                             const char* pszCurDir = "") {
  DosTestSetDriveTable({FolderDrive(kDriveC, "/", "ext4", "/dev/root", 0, 0),
                        FolderDrive(kDriveD, folder, "ext4", "/dev/test", 0, 1)},
                       ulCurrent, pszCurDir);
}

// Leaves an empty drive table behind (no descriptor on a test's folder stays open).
struct DriveTableGuard {
  DriveTableGuard() = default;
  DriveTableGuard(const DriveTableGuard&) = delete;
  DriveTableGuard& operator=(const DriveTableGuard&) = delete;
  ~DriveTableGuard() { DosTestSetDriveTable({}, kDriveC); }
};

}  // namespace korvel_test
