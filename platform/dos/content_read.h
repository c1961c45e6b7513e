// Reading the files a search listed, to compare their bytes. A file is reached
// relative to its folder with no symbolic link followed, opened only while it is
// still the listed regular file (a FIFO or device is never opened for reading), read
// in large sequential pieces, and the page cache is left as it was where the kernel
// tells which pages were there. Same error rule as dos.h.
#pragma once
#include "platform/dos/dos.h"

// What a file was when it was looked at: compared before and after reading it.
typedef struct _CONTENTSTAMP {
  uint64_t cbFile;
  FILEID fid;
  int64_t mtimeNs, ctimeNs;
} CONTENTSTAMP;

#define CONTENT_TYPE_FILE 1   // a regular file
#define CONTENT_TYPE_OTHER 2  // a symbolic link, FIFO, socket, device or folder

// One thread's open folders (the last few stay open for the next file).
typedef struct _CONTENTDIRS CONTENTDIRS;
CONTENTDIRS* DosContentDirsCreate(void);  // null without memory
void DosContentDirsFree(CONTENTDIRS* pDirs);

// The status of the entry szName of folder szPath (program form, ending in a
// backslash), the entry's own (a link as the link).
APIRET DosContentStat(CONTENTDIRS* pDirs, PCSZ szPath, PCSZ szName, ULONG* pulType,
                      CONTENTSTAMP* pStamp);

typedef struct _CONTENTFILE {
  int fd;
  CONTENTSTAMP stamp;  // at the open
  BOOL fDropAll;       // none of its pages was cached before: all that is read goes
} CONTENTFILE;

// Opens the entry for reading, only while it is the regular file pfid names (ENOENT
// when the name holds another file now, ENOEXEC when it is no regular file, ELOOP for
// a link). The stamp of the opened file is in pFile->stamp.
APIRET DosContentOpen(CONTENTDIRS* pDirs, PCSZ szPath, PCSZ szName, const FILEID* pfid,
                      CONTENTFILE* pFile);
// Reads exactly cb bytes at off (fewer only at the end of the file: *pcbRead).
APIRET DosContentRead(CONTENTFILE* pFile, uint64_t off, void* pv, size_t cb, size_t* pcbRead);
// The first offset at or after off that may hold data (holes read as zeros); cbEnd
// when only a hole follows, off when the file system cannot tell.
uint64_t DosContentNextData(CONTENTFILE* pFile, uint64_t off, uint64_t cbEnd);
// 0 when the open file's status still equals its stamp and the entry szName of
// szPath still names it, else ESTALE.
APIRET DosContentUnchanged(CONTENTDIRS* pDirs, PCSZ szPath, PCSZ szName, CONTENTFILE* pFile);
// Closes the file; what this reading alone brought into the page cache is dropped.
void DosContentClose(CONTENTFILE* pFile);
// Where the file's first byte lies on its disk (for reading in that order), or
// UINT64_MAX when the file system does not tell.
uint64_t DosContentPhysical(CONTENTDIRS* pDirs, PCSZ szPath, PCSZ szName);
// Whether the device that holds the files of fid is a rotating disk.
BOOL DosContentRotational(const FILEID* pfid);
// The highest number of descriptors this process may hold.
ULONG DosContentMaxFiles(void);
