// Private to the program services (dos_apptype.cpp, dos_desktop.cpp,
// dos_session.cpp): what starting a program needs from the type check and from the
// desktop's settings.
#pragma once
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/dos/types.h"

typedef std::vector<std::string> ExecArgv;

// A path in the program's form to its native path (which begins with '/').
APIRET ExecNativeFile(const char* pszName, std::string& strNative);
// Opens a regular file for reading its header, and only once it is known to be one:
// a FIFO or device is never opened. A name in the program's form (a listed file) is
// reached with no link followed; a native path (a program found on PATH) as it is.
// The descriptor with its status, or -errno.
int ExecOpenRegularFile(const char* pszListed, const std::string& strNative, struct stat* pst);
// Classifies an open regular file by its first bytes and the execute bit.
APIRET ExecClassifyFile(int fd, const struct stat& st, ULONG* pflType);

// A program named without a directory, looked up on PATH; "" when not found.
std::string ExecFindOnPath(const std::string& strName);
// The system editor for strFile: the desktop's default, else a common graphical
// editor on PATH.
APIRET ExecEditorCommand(const std::string& strFile, ExecArgv& argv);
