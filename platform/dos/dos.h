// File, drive, thread and session services on Linux, in the calling convention
// that the program's code expects. Drives: 1 = A: ... 26 = Z:; C: is "/".
// Every call returns 0 on success, otherwise a positive errno value (ENOENT when
// a directory search has no more entries).
#pragma once
#include <string>

#include "platform/dos/types.h"

#define CCHMAXPATH 4096  // longest path text one call takes (Linux PATH_MAX)
#define CCHMAXNAME 256   // a name of 255 bytes and its terminator

// ---- drives and current directories ------------------------------------------
APIRET DosQueryCurrentDisk(PULONG pulDrive, PULONG pulLogical);  // pulLogical may be null
APIRET DosSetDefaultDisk(ULONG ulDrive);  // succeeds exactly for listed drives
// Current directory of ulDrive (0 = current drive) without drive letter and leading
// backslash, "" at the root. *pcbBuf is the buffer size; ERANGE and the needed size
// (terminator included) in *pcbBuf when it is too small.
APIRET DosQueryCurrentDir(ULONG ulDrive, PSZ pszBuf, PULONG pcbBuf);
// Absolute ("X:\a", "\a", "/a") or relative to the drive's current directory.
// A drive letter changes that drive's directory only. Fails (nothing changed) for
// a directory that does not exist or cannot be entered.
APIRET DosSetCurrentDir(PCSZ pszDir);
// What DosSetCurrentDir(pszDir) would answer now (ENODEV: no such drive); changes nothing.
APIRET DosCheckCurrentDir(PCSZ pszDir);
// The drive that a path names by its letter ("c:..." or "C:...", 1 = A:), 0 when it
// does not begin with a letter and a colon: the one reading of a drive letter.
ULONG DosDriveOfPath(PCSZ pszPath);
// The letter of a drive in the program form (1 = 'A').
CHAR DosDriveLetter(ULONG ulDrive);
// The native mount point of a listed drive; false when it is not listed.
bool DosQueryDriveMount(ULONG ulDrive, std::string& mountPoint);

// ---- directory searches -----------------------------------------------------------
typedef ULONG HDIR, *PHDIR;
#define HDIR_CREATE ((HDIR)0xFFFFFFFF)
#define FIL_STANDARD 1

#define FILE_NORMAL 0x0000
#define FILE_READONLY 0x0001
#define FILE_HIDDEN 0x0002
#define FILE_SYSTEM 0x0004
#define FILE_DIRECTORY 0x0010
#define FILE_ARCHIVED 0x0020

typedef struct _FILEFINDBUF3 {
  ULONG oNextEntryOffset;
  uint64_t cbFile;  // 0 for directories
  ULONG attrFile;   // FILE_DIRECTORY, FILE_READONLY (owner may not write)
  UCHAR cchName;
  CHAR achName[CCHMAXNAME];
} FILEFINDBUF3, *PFILEFINDBUF3;

// Which file an entry is: its inode number, its device (st_dev, which Linux keeps in
// 32 bits) and the mount it was reached through, which tells hard links on different
// mounts apart. A file that a search listed is acted on only while its entry still
// has this identity.
typedef struct _FILEID {
  uint64_t ullIno;
  uint32_t ulDev;
  uint32_t ulMnt;  // statx's mount id + 1; 0 when the kernel gave none (any mount)
} FILEID;

typedef struct _FILESTATUS3 {
  int64_t mtime;  // last write, seconds since the epoch (convert with localtime_r)
  uint64_t cbFile;
  ULONG attrFile;
  FILEID fid;
} FILESTATUS3, *PFILESTATUS3;

// pszSpec: a wildcard name in the current directory of the current drive, or a path
// whose last part is the wildcard. *phdir must be HDIR_CREATE. *pcFound must be 1.
APIRET DosFindFirst(PCSZ pszSpec, PHDIR phdir, ULONG flAttribute, PVOID pfindbuf, ULONG cbBuf,
                    PULONG pcFound, ULONG ulInfoLevel);
APIRET DosFindNext(HDIR hdir, PVOID pfindbuf, ULONG cbBuf, PULONG pcFound);
APIRET DosFindClose(HDIR hdir);
// The status of the entry that the last search of this thread just returned costs no
// second lookup.
APIRET DosQueryPathInfo(PCSZ pszPath, ULONG ulInfoLevel, PVOID pInfo, ULONG cbInfo);
// Removes exactly the named entry (a link as the link); never a directory. No part of
// the path is followed through a symbolic link: it is entered from the drive's root.
APIRET DosDelete(PCSZ pszFile);

// ---- acting on a listed file ----------------------------------------------------
// The entry is reached as DosDelete reaches it and used only while it is still the
// file pid names (null: any entry of that name). ENOENT when it is gone or is another
// file now, ELOOP when a part of the path is a symbolic link.
APIRET DosDeleteListed(PCSZ pszFile, const FILEID* pid);
// 0 when pszFile is still the listed regular file; EACCES for a folder, ENOEXEC for a
// FIFO, socket or device, ELOOP for a symbolic link (nothing is opened for reading).
APIRET DosCheckListedFile(PCSZ pszFile, const FILEID* pid);
// The listed regular file held open, so that what is classified and started is the
// file that was checked: reached and refused as DosCheckListedFile does (ENOENT also
// for a drive that is not listed), opened for reading (fRead) or only as a handle,
// and kept only when the open file is still that entry.
typedef struct _LISTEDFILE* HLISTED;
APIRET DosOpenListedFile(PCSZ pszFile, const FILEID* pid, BOOL fRead, HLISTED* phl);
void DosCloseListedFile(HLISTED hl);

// Wildcard match as the directory searches do it (case of A-Z folded, "*.*" = all).
BOOL DosMatchName(PCSZ pszPattern, PCSZ pszName);

// ---- path forms ------------------------------------------------------------------
// Program form ("X:\a\b", or relative/rooted on the current drive) to native path.
// False when the drive is not listed. "." and ".." are resolved in the text.
bool DosNativePath(PCSZ pszProgramPath, std::string& native);
// Native absolute path to program form, by the listed drive with the longest
// mount-point prefix. False when no drive holds it or a part holds a backslash.
bool DosProgramPath(PCSZ pszNative, std::string& program);

// ---- volumes ---------------------------------------------------------------------
#define FSIL_ALLOC 1
#define FSIL_VOLSER 2
#define FSAIL_QUERYNAME 1

typedef struct _FSALLOCATE {
  ULONG idFileSystem;
  ULONG cSectorUnit;    // sectors per cluster
  uint64_t cUnit;       // clusters on the volume
  uint64_t cUnitAvail;  // clusters free for the user
  USHORT cbSector;      // bytes per sector
} FSALLOCATE;

typedef struct _VOLUMELABEL {
  BYTE cch;
  CHAR szVolLabel[12];
} VOLUMELABEL;

typedef struct _FSINFO {
  USHORT fdateCreation;  // with ftimeCreation: the 32-bit serial, low byte first
  USHORT ftimeCreation;
  VOLUMELABEL vol;
} FSINFO;

typedef struct _FSQBUFFER2 {
  USHORT iType;
  USHORT cbName;
  USHORT cbFSDName;
  USHORT cbFSAData;
  UCHAR szName[1];  // device name, 0, driver name, 0, attach data
} FSQBUFFER2;

APIRET DosQueryFSAttach(PCSZ pszDevice, ULONG ulOrdinal, ULONG ulFSAInfoLevel, FSQBUFFER2* pfsqb,
                        PULONG pcbBuf);
APIRET DosQueryFSInfo(ULONG ulDrive, ULONG ulInfoLevel, PVOID pBuf, ULONG cbBuf);

// ---- threads (cooperative stop) ----------------------------------------------------
typedef void (*PFNTHREAD)(void* pArg);
APIRET DosCreateThread(PTID ptid, PFNTHREAD pfn, void* pArg, ULONG flags, ULONG cbStack);
// Asks the thread to stop, waits until it has ended and throws away the messages it
// posted that are still queued. ESRCH for a thread that is unknown or already reaped.
APIRET DosKillThread(TID tid);
// Waits until the thread has ended (its messages stay queued).
APIRET DosWaitThread(TID tid);
// True on a thread whose stop was requested; long loops test it and unwind.
bool DosStopRequested(void);
// Id of the calling thread as DosCreateThread gave it; 1 for threads it did not make.
TID DosCurrentThread(void);
// Lets a helper thread answer DosStopRequested for the thread it works for: the
// token of that thread (DosStopToken on it), or null to end. The thread must outlive
// the helper's use of the token.
const void* DosStopToken(void);
void DosShareStop(const void* pToken);

// ---- programs and sessions --------------------------------------------------------
#define FAPPTYP_NOTSPEC 0x0000
#define FAPPTYP_NOTWINDOWCOMPAT 0x0001
#define FAPPTYP_WINDOWCOMPAT 0x0002
#define FAPPTYP_WINDOWAPI 0x0003
#define FAPPTYP_DOS 0x0020
#define FAPPTYP_WINDOWSPROT 0x0400
#define FAPPTYP_WINDOWSPROT31 0x1000
#define FAPPTYP_32BIT 0x4000

#define SSF_RELATED_INDEPENDENT 0
#define SSF_FGBG_FORE 0
#define SSF_TRACEOPT_NONE 0
#define SSF_INHERTOPT_SHELL 0
#define SSF_INHERTOPT_PARENT 1
#define SSF_TYPE_DEFAULT 0
#define SSF_TYPE_WINDOWEDVDM 7
#define PROG_SEAMLESSCOMMON 14
#define SSF_CONTROL_VISIBLE 0

typedef struct _STARTDATA {
  USHORT Length;
  USHORT Related;
  USHORT FgBg;
  USHORT TraceOpt;
  PCSZ PgmTitle;
  PCSZ PgmName;    // program form path, or a program started by name
  PCSZ PgmInputs;  // one argument, passed unchanged; null for none
  PVOID TermQ;
  PVOID Environment;
  USHORT InheritOpt;
  USHORT SessionType;
  PCSZ IconFile;
  ULONG PgmHandle;
  USHORT PgmControl;
  USHORT InitXPos, InitYPos, InitXSize, InitYSize;
  USHORT Reserved;
  PSZ ObjectBuffer;
  ULONG ObjectBuffLen;
  // Null, or the open listed file that PgmName names (PgmInputs for "epm.exe" and
  // "WIN.COM"): a program is then started from that open file itself, and a program
  // that opens the file by its name gets it only after one more check of the name.
  HLISTED hPgm;
} STARTDATA;

APIRET DosQueryAppType(PCSZ pszName, PULONG pFlags);
// The type of a listed file opened for reading, read from that open file.
APIRET DosQueryListedAppType(HLISTED hl, PULONG pFlags);
APIRET DosStartSession(const STARTDATA* psd, PULONG pidSession, PID* ppid);

// Sounds through the sound installed by the window layer at its start (silent before).
APIRET DosBeep(ULONG ulFrequency, ULONG ulDuration);
typedef void (*PFNBEEPSOUND)(ULONG ulFrequency, ULONG ulDuration);
void DosSetBeepSound(PFNBEEPSOUND pfn);
