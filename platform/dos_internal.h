// Internal interface of the file services: the drive table. Tests install a table
// of their own (temporary directories as drives); it is no user setting.
#pragma once
#include <string>
#include <vector>

#include "platform/types.h"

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

// Resolves a program-form path to its drive and the rest: no leading backslash, '\'
// between parts, "." and ".." resolved. False when the drive is not listed.
bool DosResolvePath(PCSZ pszPath, ULONG& ulDrive, std::string& strRest);
// Opens the directory strRest (as DosResolvePath gives it) of a drive with oflags
// (O_RDONLY or O_PATH; O_DIRECTORY and O_CLOEXEC are added), starting from the
// drive's current directory where it can. The descriptor, or -errno.
int DosOpenDriveDir(ULONG ulDrive, const std::string& strRest, int oflags);
// Opens (O_PATH) the folder that holds the entry pszFile names, part by part from the
// root of its drive with no symbolic link followed, and gives the entry's name in
// strName ("" for a drive's root). The descriptor, or -errno.
int DosOpenParentNoFollow(PCSZ pszFile, std::string& strName);
// Reads volume labels and ids from this folder instead of the udev database (null:
// the system's).
void DosTestSetUdevDataDir(const char* pszDir);

// Lets a helper thread answer DosStopRequested for the thread it works for: the
// token of that thread (DosStopToken on it), or null to end. The thread must outlive
// the helper's use of the token.
const void* DosStopToken(void);
void DosShareStop(const void* pToken);
