// The drive table inside the services and where the volume lookup reads udev's
// records. Code outside the services uses dos.h and dirfd.h; tests install their own
// table and records through testing.h.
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
// Where the volume lookup reads udev's records of devices (kszUdevDataDir unless a
// test installed a database of its own).
extern const char kszUdevDataDir[];
extern std::string strUdevDataDir;
