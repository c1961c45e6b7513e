// The drive table inside the services, and the services' test settings: tests
// install a table of their own (temporary directories as drives) and a volume
// database; neither is a user setting. Code outside the services and the tests uses
// dos.h and dos_dirfd.h.
#pragma once
#include <string>
#include <vector>

#include "platform/dos/dirfd.h"
#include "platform/dos/types.h"

struct DriveEntry {
  ULONG ulDrive = 0;       // 3 = C: ... 26 = Z:
  std::string mountPoint;  // native, no trailing slash except "/"
  std::string fsType;      // "ext4", "iso9660", "nfs4", ...
  std::string source;      // "/dev/vda1", "server:/x", ...
  unsigned devMajor = 0, devMinor = 0;
};

// The table, read once from /proc/self/mountinfo on first use (or the installed one).
const std::vector<DriveEntry>& DriveTable(void);
const DriveEntry* DriveTableFind(ULONG ulDrive);
// Replaces the table and resets the current drive to ulCurrent and every drive's
// current directory to its root (or to pszCurDir for the current drive).
void DosTestSetDriveTable(const std::vector<DriveEntry>& drives, ULONG ulCurrent,
                          const char* pszCurDir = "");
// Builds the table from mountinfo text (for tests of the parser).
std::vector<DriveEntry> DriveTableFromMountinfo(const std::string& text);

// Reads volume labels and ids from this folder instead of the udev database (null:
// the system's).
void DosTestSetUdevDataDir(const char* pszDir);
