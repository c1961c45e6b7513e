// The drive container of the search dialog: one icon record per drive C: to Z:.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drives/drives.h"
#include "platform/dos/dos.h"
#include "resources/container.h"

// Text blocks are never given back: the records of a container point into them for
// as long as the program runs. Each block stays linked here so that it is plainly
// held, not lost.
typedef struct _DRIVETEXTBLOCK {
  DriveText adt[26];
  struct _DRIVETEXTBLOCK* pNext;
} DRIVETEXTBLOCK;

static DRIVETEXTBLOCK* pdtbAll = nullptr;

// Room for the header, the device name, a driver name and the attach data (the
// mount source, at most a path).
alignas(FSQBUFFER2) static UCHAR abFSQBuffer[sizeof(FSQBUFFER2) + 3 + CCHMAXNAME + CCHMAXPATH + 1];

static BOOL IsCdDrive(PCSZ pszRoot) {
  char szDevice[3] = {pszRoot[0], ':', '\0'};
  FSQBUFFER2* pfsqb = (FSQBUFFER2*)abFSQBuffer;
  ULONG cbBuffer = sizeof(abFSQBuffer);
  if (DosQueryFSAttach(szDevice, 0, FSAIL_QUERYNAME, pfsqb, &cbBuffer) != 0) return FALSE;
  // The driver's name follows the device name and its terminating zero.
  const char* pszFSDName = (const char*)pfsqb->szName + pfsqb->cbName + 1;
  return pfsqb->cbFSDName == 4 && memcmp(pszFSDName, "CDFS", 5) == 0;
}

MRESULT FillDriveList(HWND hwndDlg) {
  HPOINTER hptrHardDrive = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, ICO_HARDDRIVE);
  HPOINTER hptrCdrom = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, ICO_CDROM);

  DRIVETEXTBLOCK* pdtb = (DRIVETEXTBLOCK*)calloc(1, sizeof(DRIVETEXTBLOCK));
  if (!pdtb) return (MRESULT)0;
  pdtb->pNext = pdtbAll;
  pdtbAll = pdtb;
  DriveText* pdt = pdtb->adt;

  HWND hwndCnr = WinWindowFromID(hwndDlg, IDC_DRIVES);

  CNRINFO cnri;
  memset(&cnri, 0, sizeof(cnri));
  cnri.cb = sizeof(CNRINFO);
  cnri.pszCnrTitle = (PSZ) "Available\nDrives";
  cnri.flWindowAttr = CV_ICON | CA_CONTAINERTITLE | CA_TITLESEPARATOR;
  WinSendDlgItemMsg(hwndDlg, IDC_DRIVES, CM_SETCNRINFO, MPFROMP(&cnri),
                    MPFROMLONG(CMA_CNRTITLE | CMA_FLWINDOWATTR));

  ULONG aulDrives[26];
  ULONG cListed = 0;
  for (ULONG ulDrive = 3; ulDrive <= 26; ulDrive++) {
    if (DosSetDefaultDisk(ulDrive) != 0) continue;
    char chLetter = DosDriveLetter(ulDrive);
    snprintf(pdt[cListed].szCaption, sizeof(pdt[cListed].szCaption), "Drive %c", chLetter);
    snprintf(pdt[cListed].szRoot, sizeof(pdt[cListed].szRoot), "%c:\\", chLetter);
    aulDrives[cListed] = ulDrive;
    cListed++;
  }

  RGB rgbGreen;
  rgbGreen.bBlue = 66;
  rgbGreen.bGreen = 191;
  rgbGreen.bRed = 66;
  WinSetPresParam(hwndCnr, PP_BACKGROUNDCOLOR, sizeof(RGB), &rgbGreen);

  if (cListed == 0) return (MRESULT)0;

  PRECORDCORE preccFirst = (PRECORDCORE)PVOIDFROMMR(WinSendDlgItemMsg(
      hwndDlg, IDC_DRIVES, CM_ALLOCRECORD, MPFROMLONG(sizeof(DriveRecord) - sizeof(MINIRECORDCORE)),
      MPFROMLONG(cListed)));
  if (!preccFirst) return (MRESULT)0;

  PRECORDCORE precc = preccFirst;
  for (ULONG k = 0; k < cListed && precc; k++) {
    DriveRecord* pdr = (DriveRecord*)precc;
    pdr->core.cb = sizeof(MINIRECORDCORE);
    pdr->core.pszIcon = pdt[k].szCaption;
    pdr->pszRoot = pdt[k].szRoot;
    pdr->ulDrive = aulDrives[k];
    pdr->core.hptrIcon = IsCdDrive(pdt[k].szRoot) ? hptrCdrom : hptrHardDrive;
    precc = precc->preccNextRecord;
  }

  RECORDINSERT ri;
  memset(&ri, 0, sizeof(ri));
  ri.cb = sizeof(RECORDINSERT);
  ri.pRecordOrder = (PRECORDCORE)CMA_FIRST;
  ri.pRecordParent = nullptr;
  ri.fInvalidateRecord = TRUE;
  ri.zOrder = CMA_BOTTOM;
  ri.cRecordsInsert = cListed;
  return WinSendDlgItemMsg(hwndDlg, IDC_DRIVES, CM_INSERTRECORD, MPFROMP(preccFirst), MPFROMP(&ri));
}
