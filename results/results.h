// The results dialog, the delete confirmation and the starting of other programs.
#pragma once
#include "engine/search.h"
#include "platform/pm/pm.h"

// Container record of one listed file: the mini record and the dialog's own fields.
typedef struct _RESULTRECORD {
  MINIRECORDCORE core;
  uint64_t cbFile;
  CDATE cdateCreated;
  CTIME ctimeCreated;
  const char* pszName;  // borrowed from the result table
  const char* pszPath;
  FILEID fid;  // the listed file's identity: actions refuse any other file
} ResultRecord;

#define RECORD_BATCH 20
#define RESULTS_END 105  // ResultsDlgProc's result after END
#define DELETE_DONE 66   // DeleteDlgProc's result when the file is gone

// DLG_RESULTS; mp2 of WM_INITDLG is the SEARCHREQUEST.
MRESULT EXPENTRY ResultsDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// The creation data of DLG_DELETE: the file to delete and, when the caller listed it,
// the identity it must still have. Both borrowed until WinDlgBox returns.
typedef struct _DELETEREQUEST {
  const char* pszFullName;  // program form
  const FILEID* pfid;       // null: the name alone decides
} DeleteRequest;
// DLG_DELETE; mp2 of WM_INITDLG is the DeleteRequest. Ends with 66 when deleted.
MRESULT EXPENTRY DeleteDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Open a file (full name in program form) in the editor / start it as a program.
// With pid, only while the name is still that regular file, reached with no link.
APIRET ViewFile(const char* pszFullName, const FILEID* pid = nullptr);
void ExecuteFile(const char* pszFullName, const FILEID* pid = nullptr);
