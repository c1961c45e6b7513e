// Test seams of the services (library korvel_services_testing): a drive table and a
// volume database of the test's own. Linked by tests and benchmarks only, never by
// korvel or korvel-find.
#pragma once
#include <string>
#include <vector>

#include "platform/dos/internal.h"

// Replaces the table and resets the current drive to ulCurrent and every drive's
// current directory to its root (or to pszCurDir for the current drive).
void DosTestSetDriveTable(const std::vector<DriveEntry>& drives, ULONG ulCurrent,
                          const char* pszCurDir = "");
// Builds the table from mountinfo text (for tests of the parser).
std::vector<DriveEntry> DriveTableFromMountinfo(const std::string& text);

// Reads volume labels and ids from this folder instead of the udev database (null:
// the system's).
void DosTestSetUdevDataDir(const char* pszDir);
