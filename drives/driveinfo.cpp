// The drive information dialog: label, serial number, cluster geometry and the
// total and free space of one drive, read once when it opens.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "drives/drives.h"
#include "platform/dos/dos.h"
#include "resources/container.h"

// Shown in place of a figure that the file system did not give.
static const char szNoValue[] = "-";

// Works from the last digit backwards, since groups of three count from the right, and then
// reverses the result: "1234567" becomes "765,432,1" in szWork and "1,234,567" in pszOut. An empty
// text gives an empty text.
void GroupDigits(const char* pszDigits, char* pszOut) {
  char szWork[32];
  size_t cchIn = strlen(pszDigits);
  // Twenty digits take six commas, which with the ending zero makes 27 bytes.
  if (cchIn > 20) cchIn = 20;  // the largest 64-bit figure; the caller's buffer fits no more
  size_t iOut = 0;
  for (size_t cCopied = 1; cCopied <= cchIn; cCopied++) {
    size_t iIn = cchIn - cCopied;
    szWork[iOut++] = pszDigits[iIn];
    // The test of iIn keeps a comma from leading the number: "123" has its third digit copied at
    // iIn 0 and stays "123".
    if (cCopied % 3 == 0 && iIn != 0) szWork[iOut++] = ',';
  }
  for (size_t i = 0; i < iOut; i++) pszOut[i] = szWork[iOut - 1 - i];
  pszOut[iOut] = '\0';
}

static void SetFigure(HWND hwnd, ULONG idItem, uint64_t ullValue) {
  char szDigits[24];
  char szGrouped[28];
  snprintf(szDigits, sizeof(szDigits), "%" PRIu64, ullValue);
  GroupDigits(szDigits, szGrouped);
  WinSetDlgItemText(hwnd, idItem, szGrouped);
}

// Bytes in cUnits clusters; false when the product does not fit into 64 bits.
static bool ClusterBytes(const FSALLOCATE* pfsa, uint64_t cUnits, uint64_t* pcb) {
  // The cast comes before the product so that it is formed in 64 bits: 512-byte sectors, 8 to a
  // cluster, give 4096.
  uint64_t cbUnit = (uint64_t)pfsa->cbSector * pfsa->cSectorUnit;
  // The builtin returns true on overflow and stores the wrapped product all the same, so *pcb
  // counts only when this returns true.
  return !__builtin_mul_overflow(cbUnit, cUnits, pcb);
}

static void ShowAllocation(HWND hwnd, ULONG ulDrive) {
  FSALLOCATE fsa;
  memset(&fsa, 0, sizeof(fsa));
  if (DosQueryFSInfo(ulDrive, FSIL_ALLOC, &fsa, sizeof(fsa)) != 0) {
    WinSetDlgItemText(hwnd, IDC_BYTES, szNoValue);
    WinSetDlgItemText(hwnd, IDC_SECTORS, szNoValue);
    WinSetDlgItemText(hwnd, IDC_TOTAL, szNoValue);
    WinSetDlgItemText(hwnd, IDC_FREE, szNoValue);
    return;
  }
  uint64_t cbTotal = 0, cbFree = 0;
  SetFigure(hwnd, IDC_BYTES, fsa.cbSector);
  SetFigure(hwnd, IDC_SECTORS, fsa.cSectorUnit);
  // Total and free space are checked apart, so one that overflows shows the dash without hiding
  // the other.
  if (ClusterBytes(&fsa, fsa.cUnit, &cbTotal))
    SetFigure(hwnd, IDC_TOTAL, cbTotal);
  else
    WinSetDlgItemText(hwnd, IDC_TOTAL, szNoValue);
  if (ClusterBytes(&fsa, fsa.cUnitAvail, &cbFree))
    SetFigure(hwnd, IDC_FREE, cbFree);
  else
    WinSetDlgItemText(hwnd, IDC_FREE, szNoValue);
}

static void ShowVolume(HWND hwnd, ULONG ulDrive) {
  char szLabel[12];
  // The label is laid over eleven blanks, so a shorter one keeps blanks behind it: "DATA" is
  // followed by seven.
  memset(szLabel, ' ', 11);
  szLabel[11] = '\0';

  FSINFO fsi;
  memset(&fsi, 0, sizeof(fsi));
  if (DosQueryFSInfo(ulDrive, FSIL_VOLSER, &fsi, sizeof(fsi)) != 0) {
    WinSetDlgItemText(hwnd, IDC_SERIAL, szNoValue);
    szLabel[0] = szNoValue[0];
    WinSetDlgItemText(hwnd, IDC_VOLUME, szLabel);
    return;
  }
  // The serial number is put together from the two creation fields, the date as the low 16 bits
  // and the time as the high 16.
  ULONG ulSerial = (ULONG)fsi.fdateCreation | ((ULONG)fsi.ftimeCreation << 16);
  char szSerial[12];
  snprintf(szSerial, sizeof(szSerial), "%X%X:%X%X", (unsigned)(ulSerial >> 24) & 0xFF,
           (unsigned)(ulSerial >> 16) & 0xFF, (unsigned)(ulSerial >> 8) & 0xFF,
           (unsigned)ulSerial & 0xFF);
  WinSetDlgItemText(hwnd, IDC_SERIAL, szSerial);

  // The cap at 11 leaves the zero in szLabel[11] standing, which ends the text whatever length was
  // reported.
  ULONG cch = fsi.vol.cch < 11 ? fsi.vol.cch : 11;
  memcpy(szLabel, fsi.vol.szVolLabel, cch);
  WinSetDlgItemText(hwnd, IDC_VOLUME, szLabel);
}

MRESULT EXPENTRY DriveInfoDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG: {
      ULONG ulDrive = LONGFROMMP(mp2);
      char szTitle[12];
      // A number outside 1 to 26 has no letter and is titled "Drive ?:"; both queries below still
      // run with it.
      snprintf(szTitle, sizeof(szTitle),
               "Drive %c:", ulDrive >= 1 && ulDrive <= 26 ? DosDriveLetter(ulDrive) : '?');
      WinSetDlgItemText(hwnd, IDC_DRIVETITLE, szTitle);
      ShowAllocation(hwnd, ulDrive);
      ShowVolume(hwnd, ulDrive);
      return MRFROMLONG(TRUE);
    }
    case WM_COMMAND:
      if (SHORT1FROMMP(mp1) == IDC_CLOSE) {
        WinDismissDlg(hwnd, 0);
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
      }
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
