// The results dialog: the result table in a details view, with View, Delete and
// Execute on the selected row.
#include <cstddef>
#include <cstdio>
#include <string>

#include "engine/count_line.h"
#include "resources/container.h"
#include "results/results.h"

// Shows a finished search's result table in a details container and runs View, Delete and Execute
// on its rows. WM_INITDLG keeps the request in file-level statics, sets up the columns and inserts
// one record per table row; the later commands work from those records. The records borrow their
// name and path strings from the table, so they have to leave the container before the table is
// freed. ReleaseResults keeps that order and is reached from END, from cancel and from WM_DESTROY.
#define CFIELDS 5

static HWND hwndCnr;             // the container IDC_RESULTS
static SEARCHREQUEST* pRequest;  // creation parameter; its fDuplicates picks the wording
// Starts at the number of table rows and drops by one for each deleted file; the table itself is
// not shortened.
static LONG cListed;             // rows listed, as the count line shows them
// Set when WM_INITDLG delivers a request and cleared by the first release, so the WM_DESTROY that
// follows END or cancel frees nothing twice.
static BOOL fTableHeld;          // the rows point into the result table
static CHAR szCnrTitle[] = "    KORVEL \nFile Search Results";
// The column titles are handed to the container by pointer, so they need static storage.
static CHAR szTitleName[] = "File Name";
static CHAR szTitlePath[] = "Path";
static CHAR szTitleSize[] = "Size In Bytes";
static CHAR szTitleDate[] = "Date Created";
static CHAR szTitleTime[] = "Time Created";

// pszBuf must have room for CCH_COUNT characters. A null request gets the wording for fDuplicates
// other than 1.
static void FormatCount(PSZ pszBuf, LONG cFilesListed) {
  FormatCountLine(pszBuf, CCH_COUNT, pRequest && pRequest->fDuplicates == 1, cFilesListed);
}

static void EnableActions(HWND hwnd, BOOL fEnable) {
  WinEnableWindow(WinWindowFromID(hwnd, IDC_VIEW), fEnable);
  WinEnableWindow(WinWindowFromID(hwnd, IDC_DELETE), fEnable);
  WinEnableWindow(WinWindowFromID(hwnd, IDC_EXECUTE), fEnable);
}

// The row's directory path (ending in a backslash) followed by its name.
static std::string FullFileName(const ResultRecord* prec) {
  // A null path or name counts as empty text. The result is a copy, so it stays valid after the
  // record is freed.
  std::string strName(prec->pszPath ? prec->pszPath : "");
  strName += prec->pszName ? prec->pszName : "";
  return strName;
}

static ResultRecord* SelectedRecord(void) {
  // Asks for the first record with selection emphasis; the callers treat null as nothing selected.
  return (ResultRecord*)PVOIDFROMMR(WinSendMsg(hwndCnr, CM_QUERYRECORDEMPHASIS,
                                               MPFROMLONG(CMA_FIRST), MPFROMSHORT(CRA_SELECTED)));
}

// off is the byte offset in ResultRecord from which the container reads the column's value, and
// flData tells how to read what lies there. A width of 0 lets the container size the column to its
// contents.
static void SetColumn(PFIELDINFO pfi, PSZ pszTitle, ULONG flData, ULONG flTitle, ULONG off) {
  pfi->flData = flData | CFA_HORZSEPARATOR | CFA_SEPARATOR;
  pfi->flTitle = flTitle;
  pfi->pTitleData = pszTitle;
  pfi->offStruct = off;
  pfi->pUserData = nullptr;
  pfi->cxWidth = 0;
}

// Releases the result table once: first the rows that borrow its strings go, then
// the table.
static void ReleaseResults(void) {
  if (!fTableHeld) return;
  fTableHeld = FALSE;
  // A count of 0 removes all records, and CMA_FREE gives their memory back. Once the table is
  // freed, pszName and pszPath of a remaining record would dangle.
  if (hwndCnr) WinSendMsg(hwndCnr, CM_REMOVERECORD, MPVOID, MPFROM2SHORT(0, CMA_FREE));
  FreeResultTable(pRequest);
}

// The container's title and details view, and its five columns: name and path in the
// left pane, size, date and time in the right one.
static void SetUpColumns(void) {
  CNRINFO cnri = {};
  SWP swp = {};
  cnri.cb = sizeof(CNRINFO);
  cnri.pszCnrTitle = szCnrTitle;
  cnri.flWindowAttr = CV_DETAIL | CA_CONTAINERTITLE | CA_TITLESEPARATOR | CA_DETAILSVIEWTITLES;
  WinSendMsg(hwndCnr, CM_SETCNRINFO, MPFROMP(&cnri), MPFROMLONG(CMA_CNRTITLE | CMA_FLWINDOWATTR));

  PFIELDINFO pfiFirst = (PFIELDINFO)PVOIDFROMMR(
      WinSendMsg(hwndCnr, CM_ALLOCDETAILFIELDINFO, MPFROMLONG(CFIELDS), MPVOID));
  if (!pfiFirst) return;
  PFIELDINFO pfi = pfiFirst;
  SetColumn(pfi, szTitleName, CFA_STRING, CFA_CENTER | CFA_BOTTOM, offsetof(ResultRecord, pszName));

  WinQueryWindowPos(hwndCnr, &swp);
  cnri.pFieldInfoLast = pfi->pNextFieldInfo;
  cnri.xVertSplitbar = swp.cx * 35 / 100;
  WinSendMsg(hwndCnr, CM_SETCNRINFO, MPFROMP(&cnri),
             MPFROMLONG(CMA_CNRTITLE | CMA_FLWINDOWATTR | CMA_PFIELDINFOLAST | CMA_XVERTSPLITBAR));

  pfi = pfi->pNextFieldInfo;
  SetColumn(pfi, szTitlePath, CFA_STRING, CFA_TOP | CFA_VCENTER, offsetof(ResultRecord, pszPath));
  pfi = pfi->pNextFieldInfo;
  SetColumn(pfi, szTitleSize, CFA_ULONG, CFA_TOP | CFA_VCENTER, offsetof(ResultRecord, cbFile));
  pfi = pfi->pNextFieldInfo;
  SetColumn(pfi, szTitleDate, CFA_DATE, CFA_TOP | CFA_VCENTER,
            offsetof(ResultRecord, cdateCreated));
  pfi = pfi->pNextFieldInfo;
  SetColumn(pfi, szTitleTime, CFA_TIME, CFA_TOP | CFA_VCENTER,
            offsetof(ResultRecord, ctimeCreated));

  FIELDINFOINSERT fii = {};
  fii.cb = sizeof(FIELDINFOINSERT);
  fii.pFieldInfoOrder = (PFIELDINFO)CMA_END;
  fii.fInvalidateFieldInfo = TRUE;
  fii.cFieldInfoInsert = CFIELDS;
  WinSendMsg(hwndCnr, CM_INSERTDETAILFIELDINFO, MPFROMP(pfiFirst), MPFROMP(&fii));
}

// One record per result row, allocated as a chain: null when there are none or no room.
static ResultRecord* AllocRecords(const FileRecord* pTable, LONG n) {
  if (n <= 0) return nullptr;
  ResultRecord* precFirst = (ResultRecord*)PVOIDFROMMR(
      WinSendMsg(hwndCnr, CM_ALLOCRECORD, MPFROMLONG(sizeof(ResultRecord) - sizeof(MINIRECORDCORE)),
                 MPFROMLONG(n)));
  ResultRecord* prec = precFirst;
  for (LONG i = 1; i <= n && prec; i++) {
    const FileRecord* pfr = &pTable[i];
    prec->core.cb = sizeof(MINIRECORDCORE);
    prec->cbFile = pfr->cbFile;
    prec->cdateCreated = pfr->cdateCreated;
    prec->ctimeCreated = pfr->ctimeCreated;
    prec->pszName = pfr->szName;
    prec->pszPath = pfr->szPath;
    prec->fid = pfr->fid;
    prec = (ResultRecord*)prec->core.preccNextRecord;
  }
  return precFirst;
}

// The first screenful at once, then the rest behind it.
static void InsertRecords(ResultRecord* precFirst, LONG n) {
  RECORDINSERT ri = {};
  ri.cb = sizeof(RECORDINSERT);
  ri.pRecordOrder = (PRECORDCORE)CMA_FIRST;
  ri.pRecordParent = nullptr;
  ri.fInvalidateRecord = TRUE;
  ri.zOrder = CMA_BOTTOM;
  ri.cRecordsInsert = (ULONG)(n < RECORD_BATCH ? n : RECORD_BATCH);
  WinSendMsg(hwndCnr, CM_INSERTRECORD, MPFROMP(precFirst), MPFROMP(&ri));

  WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));
  if (n <= RECORD_BATCH) return;
  PRECORDCORE precLast = (PRECORDCORE)PVOIDFROMMR(
      WinSendMsg(hwndCnr, CM_QUERYRECORD, MPVOID, MPFROM2SHORT(CMA_LAST, CMA_ZORDER)));
  if (precLast && precLast->preccNextRecord) {
    ri.pRecordOrder = (PRECORDCORE)CMA_END;
    ri.cRecordsInsert = (ULONG)(n - RECORD_BATCH);
    WinSendMsg(hwndCnr, CM_INSERTRECORD, MPFROMP(precLast->preccNextRecord), MPFROMP(&ri));
  }
}

static MRESULT InitResults(HWND hwnd, MPARAM mp1, MPARAM mp2) {
  CHAR szCount[CCH_COUNT];
  RGB rgbBorder = {200, 10, 5};  // blue, green, red

  hwndCnr = HWNDFROMMP(mp1);
  if (!hwndCnr) hwndCnr = WinWindowFromID(hwnd, IDC_RESULTS);
  pRequest = (SEARCHREQUEST*)PVOIDFROMMP(mp2);
  fTableHeld = pRequest != nullptr;
  FileRecord* pTable = pRequest ? pRequest->pResultTable : nullptr;
  LONG n = (pTable && cResults > 1) ? cResults - 1 : 0;
  cListed = n;

  FormatCount(szCount, n);
  WinShowWindow(hwnd, TRUE);
  WinShowWindow(hwndCnr, TRUE);
  if (n == 0) EnableActions(hwnd, FALSE);
  WinSetPresParam(hwndCnr, PP_BORDERCOLOR, sizeof(rgbBorder), &rgbBorder);
  WinSetFocus(HWND_DESKTOP, hwnd);

  SetUpColumns();
  ResultRecord* precFirst = AllocRecords(pTable, n);

  WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));
  WinSetDlgItemText(hwnd, IDC_COUNT, "Please Wait, Formatting Records...");
  if (precFirst) InsertRecords(precFirst, n);

  WinSetDlgItemText(hwnd, IDC_COUNT, szCount);
  return MRFROMLONG(TRUE);
}

static void DeleteSelected(HWND hwnd) {
  ResultRecord* prec = SelectedRecord();
  if (!prec) return;
  std::string strFullName = FullFileName(prec);
  DeleteRequest req = {strFullName.c_str(), &prec->fid};
  if (WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, DeleteDlgProc, NULLHANDLE, DLG_DELETE, &req) !=
      DELETE_DONE)
    return;

  // The row of the file that is gone, whatever the selection is now.
  PRECORDCORE aprec[1] = {&prec->core};
  WinSendMsg(hwndCnr, CM_REMOVERECORD, MPFROMP(aprec), MPFROM2SHORT(1, CMA_FREE));

  CHAR szCount[CCH_COUNT];
  cListed--;
  FormatCount(szCount, cListed);
  WinSetDlgItemText(hwnd, IDC_COUNT, szCount);

  RECTL rcl;
  WinQueryWindowRect(hwndCnr, &rcl);
  WinInvalidateRect(hwndCnr, &rcl, TRUE);

  if (!WinSendMsg(hwndCnr, CM_QUERYRECORD, MPVOID, MPFROM2SHORT(CMA_LAST, CMA_ZORDER)))
    EnableActions(hwnd, FALSE);
}

MRESULT EXPENTRY ResultsDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      return InitResults(hwnd, mp1, mp2);

    case WM_CONTROL:
      // Enter or a double click in the container. The row comes from the notification and not from
      // the selection, and pRecord is null when no record was hit.
      if (SHORT1FROMMP(mp1) == IDC_RESULTS && SHORT2FROMMP(mp1) == CN_ENTER) {
        const NOTIFYRECORDENTER* pnre = (const NOTIFYRECORDENTER*)PVOIDFROMMP(mp2);
        const ResultRecord* prec = pnre ? (const ResultRecord*)pnre->pRecord : nullptr;
        if (prec) ViewFile(FullFileName(prec).c_str(), &prec->fid);
        return 0;
      }
      break;

    case WM_COMMAND:
      // The handled buttons return here, because WinDefDlgProc answers WM_COMMAND by dismissing
      // the dialog.
      switch (SHORT1FROMMP(mp1)) {
        case IDC_VIEW: {
          // Without a selected row there is nothing to act on; the dialog stays.
          ResultRecord* prec = SelectedRecord();
          if (prec) ViewFile(FullFileName(prec).c_str(), &prec->fid);
          return 0;
        }
        case IDC_DELETE:
          DeleteSelected(hwnd);
          return 0;
        case IDC_EXECUTE: {
          ResultRecord* prec = SelectedRecord();
          if (prec) ExecuteFile(FullFileName(prec).c_str(), &prec->fid);
          return 0;
        }
        case IDC_RESULTSEND:
          // Released before the dismissal, while the container can still take the message that
          // removes its records.
          ReleaseResults();
          WinDismissDlg(hwnd, RESULTS_END);
          return MRFROMLONG(TRUE);
        case DID_CANCEL:  // Escape and Close
          ReleaseResults();
          WinDismissDlg(hwnd, DID_CANCEL);
          return 0;
      }
      break;

    case WM_DESTROY:
      // Any other way the dialog may go keeps the table from outliving its rows.
      ReleaseResults();
      hwndCnr = NULLHANDLE;
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
