// Private to the drive services (dos_drive_table.cpp, dos_mounts.cpp, dos_paths.cpp,
// dos_curdir.cpp): the one store of the drive table, the current drive and each
// drive's current directory, behind one mutex.
#pragma once
#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/dos/internal.h"

const ULONG DRIVE_C = 3, DRIVE_Z = 26;

// Which directory a descriptor is (device and inode).
struct DirId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const DirId&) const = default;
};

struct CurrentDir {
  std::string strDir;  // without leading backslash, '\' between parts, "" at the root
  int fd = -1;         // O_PATH descriptor of strDir, -1 until first needed
  // How many trailing parts of strDir were entered as real directories (not through
  // a symbolic link): up to that many levels, ".." of the descriptor is the parent
  // in the text, as long as nothing was moved.
  size_t cRealTail = 0;
  // The identities of those directories, cRealTail + 1 of them, the last one strDir's:
  // a step up through ".." is taken only when it arrives where the text says.
  std::vector<DirId> vTail;
};

struct DriveStore {
  std::mutex mtx;
  bool fLoaded = false;
  std::vector<DriveEntry> drives;
  ULONG ulCurrent = DRIVE_C;
  CurrentDir dirs[27];
};

// The process's store, never destroyed: other threads may still use it.
DriveStore& TheDriveStore(void);

// ---- with the store's mutex held ---------------------------------------------------
// Reads the table from /proc/self/mountinfo and sets the current drive and its
// directory from the working directory, once.
void DriveLoadLocked(void);
const DriveEntry* DriveFindLocked(ULONG ulDrive);
// Program-form path to drive and rest (see DosResolvePath).
bool DriveParseLocked(PCSZ psz, ULONG& ulDrive, std::string& strRest);

// ---- text of paths (no lock needed) -------------------------------------------------
// Appends the parts of p to strRest, resolving "." and ".." in the text; ".." at the
// root stays at the root.
void DriveAppendParts(std::string& strRest, const char* p);
// Native path of strRest on a drive.
std::string DriveNativeOf(const DriveEntry& de, const std::string& strRest);

// ---- mount table ---------------------------------------------------------------------
// fDirsOnly: leave out mount points that are not directories (single files
// bind-mounted into containers); the parser tests work on text alone.
std::vector<DriveEntry> DriveBuildTable(const std::string& text, bool fDirsOnly);
// Where the folder at the root of mount ulMntId (a bind mount of a folder) is seen
// through other mounts of its file system that show more of it, so that its parent
// is seen too: their native paths, the widest mount first.
std::vector<std::string> DriveWiderViews(const std::string& text, unsigned long ulMntId);
