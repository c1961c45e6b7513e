// Opening a listed file in the system editor and starting it as a program.
#include <cstdio>

#include "results/results.h"

#define CB_OBJECTBUFFER 128

// Session type and program for each application type; any type not listed here
// starts the file itself in the default session type.
typedef struct _SESSIONROW {
  ULONG flAppType;     // compared with the whole flags word
  USHORT SessionType;  // STARTDATA.SessionType
  BOOL fWinCom;        // started as "WIN.COM" with the file as its argument
} SESSIONROW;

static const SESSIONROW aSessionRows[] = {
    {FAPPTYP_NOTSPEC, SSF_TYPE_WINDOWEDVDM, FALSE},
    {FAPPTYP_DOS, SSF_TYPE_WINDOWEDVDM, FALSE},
    {FAPPTYP_WINDOWSPROT, PROG_SEAMLESSCOMMON, TRUE},
    {FAPPTYP_WINDOWSPROT31, PROG_SEAMLESSCOMMON, TRUE},
};

APIRET ViewFile(const char* pszFullName, const FILEID* pfid) {
  static CHAR achObject[CB_OBJECTBUFFER];
  STARTDATA sd = {};
  ULONG idSession = 0;
  PID pid = 0;

  // Viewing stays silent when the name is no longer the listed file. The editor opens
  // it by its name, which is checked once more just before the editor starts.
  HLISTED hl = nullptr;
  APIRET rc = DosOpenListedFile(pszFullName, pfid, FALSE, &hl);
  if (rc != 0) return rc;

  sd.Length = sizeof(STARTDATA);
  sd.Related = SSF_RELATED_INDEPENDENT;
  sd.FgBg = SSF_FGBG_FORE;
  sd.TraceOpt = SSF_TRACEOPT_NONE;
  sd.PgmTitle = pszFullName;
  sd.PgmName = "epm.exe";
  sd.PgmInputs = pszFullName;
  sd.InheritOpt = SSF_INHERTOPT_PARENT;
  sd.SessionType = SSF_TYPE_DEFAULT;
  sd.PgmControl = SSF_CONTROL_VISIBLE;
  sd.ObjectBuffer = achObject;
  sd.ObjectBuffLen = sizeof(achObject);
  sd.hPgm = hl;
  rc = DosStartSession(&sd, &idSession, &pid);
  DosCloseListedFile(hl);
  return rc;
}

static void ShowExecFailure(const char* pszFullName, APIRET rc) {
  CHAR szMsg[64];
  snprintf(szMsg, sizeof(szMsg), " Cannot Exec Program\n Error Code= %ld", (long)rc);
  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, szMsg, pszFullName, 0, MB_OK | MB_MOVEABLE);
}

void ExecuteFile(const char* pszFullName, const FILEID* pfid) {
  static CHAR achObject[CB_OBJECTBUFFER];
  STARTDATA sd = {};
  ULONG idSession = 0;
  PID pid = 0;
  ULONG flAppType = 0;
  APIRET rc;

  sd.Length = sizeof(STARTDATA);
  sd.Related = SSF_RELATED_INDEPENDENT;
  sd.FgBg = SSF_FGBG_FORE;
  sd.TraceOpt = SSF_TRACEOPT_NONE;
  sd.PgmTitle = pszFullName;
  sd.PgmName = pszFullName;
  sd.PgmInputs = nullptr;
  sd.InheritOpt = SSF_INHERTOPT_SHELL;
  sd.SessionType = SSF_TYPE_DEFAULT;
  sd.PgmControl = SSF_CONTROL_VISIBLE;
  sd.ObjectBuffer = achObject;
  sd.ObjectBuffLen = sizeof(achObject);

  // Only the listed regular file, reached with no link: a FIFO or device is refused
  // before anything opens it. What is classified and started is this open file.
  HLISTED hl = nullptr;
  rc = DosOpenListedFile(pszFullName, pfid, TRUE, &hl);
  if (rc != 0) {
    ShowExecFailure(pszFullName, rc);
    return;
  }

  // A file of no known type keeps the plain start, which then refuses it with a code
  // that the failure box shows.
  if (DosQueryListedAppType(hl, &flAppType) == 0) {
    for (const SESSIONROW& row : aSessionRows) {
      if (row.flAppType != flAppType) continue;
      sd.SessionType = row.SessionType;
      if (row.fWinCom) {
        sd.PgmName = "WIN.COM";
        sd.PgmInputs = pszFullName;
      }
      break;
    }
  }

  sd.hPgm = hl;
  rc = DosStartSession(&sd, &idSession, &pid);
  DosCloseListedFile(hl);
  if (rc != 0) ShowExecFailure(pszFullName, rc);
}
