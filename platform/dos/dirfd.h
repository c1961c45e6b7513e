// Directories of the drives as descriptors, for code that walks them with openat
// (the engine's walks, the directory searches, the acts on a listed file). Same
// error rule as dos.h, but as -errno in place of a descriptor.
#pragma once
#include <string>

#include "platform/dos/types.h"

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
