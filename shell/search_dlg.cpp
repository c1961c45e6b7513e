// The search dialog: start path, specification and mode, START, CANCEL and END,
// the status line, failures, the results and the drive container.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "drives/drives.h"
#include "platform/dos/dos.h"
#include "resources/container.h"
#include "results/results.h"
#include "shell/shell.h"

SEARCHREQUEST SearchRequest;
TID tidSearch;
HWND hwndSearchDlg;

static char szSavedPath[CCHMAXPATH];  // szPath while "All Hard Drives" is checked
static const char szErrorAccessingDrive[] = "Error Accessing Drive ";

static void EnableItem(HWND hwndDlg, ULONG id, BOOL fEnable) {
  WinEnableWindow(WinWindowFromID(hwndDlg, id), fEnable);
}

static BOOL IsChecked(HWND hwndDlg, ULONG id) {
  return LONGFROMMR(WinSendDlgItemMsg(hwndDlg, id, BM_QUERYCHECK, MPVOID, MPVOID)) != 0;
}

static void SetCheck(HWND hwndDlg, ULONG id, BOOL fCheck) {
  WinSendDlgItemMsg(hwndDlg, id, BM_SETCHECK, MPFROMSHORT(fCheck), MPVOID);
}

// Copies a text into a fixed field, cut to the field's capacity.
static void CopyText(char* pszDst, size_t cbDst, const char* pszSrc) {
  // cbDst must be at least 1, since 0 would wrap around. One byte is kept for the terminator: a
  // field of 8 takes at most 7 characters, and longer text is cut without notice.
  size_t cch = strnlen(pszSrc, cbDst - 1);
  memmove(pszDst, pszSrc, cch);
  pszDst[cch] = '\0';
}

// Finds the drives by making each one the default in turn, so the drive that was current is
// remembered first and set again afterwards.
static void OpenDialog(HWND hwnd) {
  SearchRequest.fAllDrives = 0;
  EnableItem(hwnd, IDC_CANCEL, FALSE);
  // The check box and the request's flag are set together, so they agree before the first click.
  SetCheck(hwnd, IDC_DUPLICATES, TRUE);
  SearchRequest.fDuplicates = 1;

  ULONG ulInitial = 0;
  DosQueryCurrentDisk(&ulInitial, nullptr);

  static char szDir[CCHMAXPATH];
  static char szShown[CCHMAXPATH + 4];
  ULONG cbDir = sizeof(szDir);
  szDir[0] = '\0';
  // On failure the directory counts as empty, and the path shown is the root of the current drive.
  if (DosQueryCurrentDir(0, szDir, &cbDir) != 0) szDir[0] = '\0';
  // Drive 3 gives 64 + 3, the letter C. The directory comes without drive and leading backslash,
  // so both are added here.
  snprintf(szShown, sizeof(szShown), "%c:\\%s", (char)(64 + ulInitial), szDir);
  WinSetDlgItemText(hwnd, IDC_PATH, szShown);

  // A dialog opened again must not keep records or drives of an earlier opening.
  memset(SearchRequest.ausDrives, 0, sizeof(SearchRequest.ausDrives));
  memset(SearchRequest.apDriveRecords, 0, sizeof(SearchRequest.apDriveRecords));
  // Tries drives 3 to 26, C to Z, and lists those that can be made the default. The index is
  // raised before the store, so slot 0 stays unused: drives C, D and F fill slots 1 to 3 with 3, 4
  // and 6.
  ULONG cListed = 0;
  for (ULONG ulDrive = 3; ulDrive <= 26; ulDrive++)
    if (DosSetDefaultDisk(ulDrive) == 0) SearchRequest.ausDrives[++cListed] = (SHORT)ulDrive;
  // One more than the number of drives, so that loops run from 1 while k < cDrives; a value of 1
  // means no drive was found.
  SearchRequest.cDrives = cListed + 1;

  WinSetDlgItemText(hwnd, IDC_FILESPEC, "*.*");
  FillDriveList(hwnd);
  // The search for drives has left the last one found as the default.
  DosSetDefaultDisk(ulInitial);

  // Right after the filling the first record is the selected one; the records come in
  // the order of ausDrives.
  PRECORDCORE prec = (PRECORDCORE)PVOIDFROMMR(WinSendDlgItemMsg(
      hwnd, IDC_DRIVES, CM_QUERYRECORDEMPHASIS, MPFROMLONG(CMA_FIRST), MPFROMSHORT(CRA_SELECTED)));
  // Walks the drive list and the container's records in step and ends with the shorter of the two.
  for (ULONG k = 1; k < SearchRequest.cDrives && prec != nullptr; k++) {
    // Indexed by drive number, unlike ausDrives: with C, D and F listed, the third record goes to
    // slot 6.
    SearchRequest.apDriveRecords[SearchRequest.ausDrives[k]] = prec;
    prec = prec->preccNextRecord;
  }

  // The range is checked before the number serves as an index. If the current drive has no record,
  // the selection stays on the first one.
  if (ulInitial >= 1 && ulInitial <= 26 && SearchRequest.apDriveRecords[ulInitial] != nullptr)
    WinSendDlgItemMsg(hwnd, IDC_DRIVES, CM_SETRECORDEMPHASIS,
                      MPFROMP(SearchRequest.apDriveRecords[ulInitial]),
                      MPFROM2SHORT(TRUE, CRA_SELECTED | CRA_CURSORED));
}

// The end of a search that failed: a beep, the status line no longer claiming that a
// search runs, the box, and the buttons of an idle dialog (the mode boxes stay as START
// left them).
static void ReportFailure(HWND hwnd, const char* pszStatus, const char* pszBox) {
  DosBeep(900, 50);
  WinSetDlgItemText(hwnd, IDC_STATUS, pszStatus);
  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, pszBox, "ERROR", 1,
                MB_OK | MB_INFORMATION | MB_MOVEABLE);
  EnableItem(hwnd, IDC_START, TRUE);
  EnableItem(hwnd, IDC_CANCEL, FALSE);
  EnableItem(hwnd, IDC_ALLDRIVES, TRUE);
}

// A start folder that cannot be entered would be walked as an empty one and look like a
// clean result: it fails the search, naming the folder and the reason.
static BOOL StartFolderEntered(HWND hwnd, const char* pszPath) {
  APIRET rc = DosCheckCurrentDir(pszPath);
  if (rc == 0) return TRUE;
  static char szReason[64];
  switch (rc) {
    case ENODEV:
      snprintf(szReason, sizeof(szReason),
               "there is no drive %c:", DosDriveLetter(DosDriveOfPath(pszPath)));
      break;
    case ENOENT:
      snprintf(szReason, sizeof(szReason), "no such directory");
      break;
    case ENOTDIR:
      snprintf(szReason, sizeof(szReason), "not a directory");
      break;
    case EACCES:
    case EPERM:
      snprintf(szReason, sizeof(szReason), "no permission");
      break;
    default:
      snprintf(szReason, sizeof(szReason), "%s", strerror((int)rc));
      break;
  }
  static char szBox[CCHMAXPATH + 128];
  snprintf(szBox, sizeof(szBox), "%s\n%s\n%s", szErrorAccessingDrive, pszPath, szReason);
  SetSearchStatus(&SearchRequest, szErrorAccessingDrive);
  ReportFailure(hwnd, szErrorAccessingDrive, szBox);
  return FALSE;
}

static void StartSearch(HWND hwnd) {
  // Enter on a disabled START, or a command sent while a search runs, must not start
  // a second search thread.
  if (!WinIsWindowEnabled(WinWindowFromID(hwnd, IDC_START))) return;

  static char szText[CCHMAXPATH];
  if (SearchRequest.fAllDrives) {
    EnableItem(hwnd, IDC_START, FALSE);
    EnableItem(hwnd, IDC_CANCEL, TRUE);
    EnableItem(hwnd, IDC_ALLDRIVES, FALSE);
    EnableItem(hwnd, IDC_MATCHING, FALSE);
    EnableItem(hwnd, IDC_DUPLICATES, FALSE);
    EnableItem(hwnd, IDC_DRIVES, FALSE);
    SearchRequest.hwndSearch = hwnd;
    WinQueryDlgItemText(hwnd, IDC_FILESPEC, sizeof(szText), szText);
    CopyText(SearchRequest.szFileSpec, sizeof(SearchRequest.szFileSpec), szText);
    if (SearchRequest.cDrives > 1) DosSetDefaultDisk((ULONG)SearchRequest.ausDrives[1]);
  } else {
    WinQueryDlgItemText(hwnd, IDC_PATH, sizeof(szText), szText);
    if (ULONG ulDrive = DosDriveOfPath(szText)) DosSetDefaultDisk(ulDrive);
    CopyText(SearchRequest.szPath, sizeof(SearchRequest.szPath), szText);
    WinQueryDlgItemText(hwnd, IDC_FILESPEC, sizeof(szText), szText);
    CopyText(SearchRequest.szFileSpec, sizeof(SearchRequest.szFileSpec), szText);
    EnableItem(hwnd, IDC_START, FALSE);
    EnableItem(hwnd, IDC_CANCEL, TRUE);
    EnableItem(hwnd, IDC_ALLDRIVES, FALSE);
    EnableItem(hwnd, IDC_DUPLICATES, FALSE);
    EnableItem(hwnd, IDC_MATCHING, FALSE);
    SearchRequest.hwndSearch = hwnd;
    if (!StartFolderEntered(hwnd, SearchRequest.szPath)) return;
  }
  DosCreateThread(&tidSearch, SearchThread, &SearchRequest, 0, CB_SEARCH_STACK);
}

static void CancelSearch(HWND hwnd) {
  // Joins the thread and throws away what it posted, so that a run that has already
  // finished opens no results dialog; the results of such a run go with it.
  DosKillThread(tidSearch);
  // Only after the thread has been joined, so that nothing is still filling the table.
  FreeResultTable(&SearchRequest);
  EnableItem(hwnd, IDC_START, TRUE);
  EnableItem(hwnd, IDC_CANCEL, FALSE);
  EnableItem(hwnd, IDC_ALLDRIVES, TRUE);
  EnableItem(hwnd, IDC_DUPLICATES, TRUE);
  EnableItem(hwnd, IDC_MATCHING, TRUE);
  EnableItem(hwnd, IDC_DRIVES, TRUE);
  SetSearchStatus(&SearchRequest, "Search Canceled.. ");
  // Posted after DosKillThread, which would otherwise throw this message away with those of the
  // thread. The UM_STATUS handler then shows the text just set.
  WinPostMsg(hwnd, UM_STATUS, MPVOID, MPVOID);
}

static void EndProgram(HWND hwnd) {
  hwndSearchDlg = NULLHANDLE;
  DosKillThread(tidSearch);
  WinDismissDlg(hwnd, IDC_END);
  WinPostMsg(NULLHANDLE, WM_QUIT, MPVOID, MPVOID);
}

// Reads the state the box has after the click and brings the other controls and the request into
// line with it.
static void CheckBox(HWND hwnd, ULONG id) {
  BOOL fChecked = IsChecked(hwnd, id);
  switch (id) {
    case IDC_ALLDRIVES:
      EnableItem(hwnd, IDC_DRIVES, !fChecked);
      EnableItem(hwnd, IDC_PATH, !fChecked);
      SearchRequest.fAllDrives = fChecked ? 1 : 0;
      if (fChecked) {
        // The path must be saved before the next line overwrites it with the root; unchecking the
        // box brings it back.
        CopyText(szSavedPath, sizeof(szSavedPath), SearchRequest.szPath);
        CopyText(SearchRequest.szPath, sizeof(SearchRequest.szPath), "\\");
      } else {
        CopyText(SearchRequest.szPath, sizeof(SearchRequest.szPath), szSavedPath);
      }
      break;
    case IDC_DUPLICATES:
      // The two mode boxes exclude each other, and one of them stays checked: clearing one checks
      // the other. fDuplicates is 1 for the first and 0 for the second.
      SetCheck(hwnd, IDC_MATCHING, !fChecked);
      SearchRequest.fDuplicates = fChecked ? 1 : 0;
      break;
    case IDC_MATCHING:
      SetCheck(hwnd, IDC_DUPLICATES, !fChecked);
      SearchRequest.fDuplicates = fChecked ? 0 : 1;
      break;
  }
}

// Entering a drive puts its root into the path field, while starting to drag it opens its
// information dialog. The type behind mp2 depends on the code, so it is cast only after the code
// is known. A null record, as from empty space, is ignored.
static void DriveNotify(HWND hwnd, ULONG usCode, MPARAM mp2) {
  if (usCode == CN_ENTER) {
    const NOTIFYRECORDENTER* pnre = (const NOTIFYRECORDENTER*)PVOIDFROMMP(mp2);
    if (pnre != nullptr && pnre->pRecord != nullptr)
      WinSetDlgItemText(hwnd, IDC_PATH, ((const DriveRecord*)pnre->pRecord)->pszRoot);
  } else if (usCode == CN_INITDRAG) {
    const CNRDRAGINIT* pcdi = (const CNRDRAGINIT*)PVOIDFROMMP(mp2);
    if (pcdi != nullptr && pcdi->pRecord != nullptr)
      WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, DriveInfoDlgProc, NULLHANDLE, DLG_DRIVEINFO,
                (PVOID)(uintptr_t)((const DriveRecord*)pcdi->pRecord)->ulDrive);
  }
}

static void SearchFailed(HWND hwnd) {
  DosWaitThread(tidSearch);  // its last act was the post; reap it
  static char szText[CCHSTATUS];
  QuerySearchStatus(&SearchRequest, szText, sizeof(szText));
  ReportFailure(hwnd, szText, szText);
}

// The results dialog is modal and frees the result table before it ends. START is enabled only
// after that, so no new search can begin while the rows are still on show.
static void SearchDone(HWND hwnd) {
  DosWaitThread(tidSearch);  // its last act was the post; reap it
  WinShowWindow(hwnd, FALSE);
  WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, ResultsDlgProc, NULLHANDLE, DLG_RESULTS, &SearchRequest);
  WinShowWindow(hwnd, TRUE);
  WinSetFocus(HWND_DESKTOP, hwnd);
  EnableItem(hwnd, IDC_START, TRUE);
  EnableItem(hwnd, IDC_CANCEL, FALSE);
  EnableItem(hwnd, IDC_ALLDRIVES, TRUE);
  EnableItem(hwnd, IDC_DUPLICATES, TRUE);
  EnableItem(hwnd, IDC_MATCHING, TRUE);
}

MRESULT EXPENTRY SearchDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      hwndSearchDlg = hwnd;
      OpenDialog(hwnd);
      return MRFROMLONG(TRUE);  // no control gets the first focus

    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case IDC_START:
          StartSearch(hwnd);
          break;
        case IDC_CANCEL:
          CancelSearch(hwnd);
          break;
        case IDC_END:
          EndProgram(hwnd);
          break;
        default:
          break;  // Escape (DID_CANCEL) and the like must not end the dialog
      }
      return MRFROMLONG(TRUE);

    case WM_SYSCOMMAND:
      if (SHORT1FROMMP(mp1) == SC_CLOSE) {
        EndProgram(hwnd);
        return MRFROMLONG(TRUE);
      }
      break;

    case WM_CONTROL: {
      ULONG id = SHORT1FROMMP(mp1);
      if (id == IDC_ALLDRIVES || id == IDC_DUPLICATES || id == IDC_MATCHING)
        CheckBox(hwnd, id);
      else if (id == IDC_DRIVES)
        DriveNotify(hwnd, SHORT2FROMMP(mp1), mp2);
      return MRFROMLONG(0);
    }

    case UM_SEARCHFAILED:
      SearchFailed(hwnd);
      return MRFROMLONG(0);

    case UM_SEARCHDONE:
      SearchDone(hwnd);
      return MRFROMLONG(0);

    case UM_STATUS: {
      static char szText[CCHSTATUS];
      QuerySearchStatus(&SearchRequest, szText, sizeof(szText));
      WinSetDlgItemText(hwnd, IDC_STATUS, szText);
      return MRFROMLONG(0);
    }
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
