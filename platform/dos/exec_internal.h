// Private to the program services (apptype.cpp, desktop.cpp, listed.cpp,
// session.cpp): what starting a program needs from the type check, from the listed
// files and from the desktop's settings.
#pragma once
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/types.h"

typedef std::vector<std::string> ExecArgv;

// A listed file held open (DosOpenListedFile).
struct _LISTEDFILE {
  int fd = -1;            // O_RDONLY, or O_PATH when it was not opened for reading
  std::string strName;    // the program-form name it was opened by
  std::string strNative;  // its native path
  struct stat st;         // the open file's status
  FILEID fid;             // the entry's identity, its mount among it
};

// 0 while the name of hl still leads to the open file (no link, same mount), just
// before another program opens it by that name; else ELOOP or ENOENT.
APIRET ExecListedStillNamed(HLISTED hl);

// A path in the program's form to its native path (which begins with '/').
APIRET ExecNativeFile(const char* pszName, std::string& strNative);
// Opens a program found on PATH (a native path) for reading its header, and only once
// it is known to be a regular file: a FIFO or device is never opened. The descriptor
// with its status, or -errno.
int ExecOpenRegularFile(const std::string& strNative, struct stat* pst);
// Classifies an open regular file by its first bytes and the execute bit.
APIRET ExecClassifyFile(int fd, const struct stat& st, ULONG* pflType);
// Whether an open file begins with "#!".
bool ExecIsScript(int fd);

// A program named without a directory, looked up on PATH; "" when not found.
std::string ExecFindOnPath(const std::string& strName);
// The system editor for strFile: the desktop's default, else a common graphical
// editor on PATH.
APIRET ExecEditorCommand(const std::string& strFile, ExecArgv& argv);
