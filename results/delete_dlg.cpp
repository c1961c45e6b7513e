// The delete confirmation: lists the file, asks once more and deletes it.
#include "resources/container.h"
#include "results/results.h"

// The open confirmation's request (the dialog is modal: one at a time).
static DeleteRequest reqOpen;

MRESULT EXPENTRY DeleteDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG: {
      HWND hwndList = HWNDFROMMP(mp1);
      if (!hwndList) hwndList = WinWindowFromID(hwnd, IDC_DELETELIST);
      const DeleteRequest* preq = (const DeleteRequest*)PVOIDFROMMP(mp2);
      reqOpen = preq ? *preq : DeleteRequest{"", nullptr};
      WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(reqOpen.pszFullName));
      WinFocusChange(HWND_DESKTOP, hwnd, 0);
      return MRFROMLONG(TRUE);
    }

    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case IDC_DELETECANCEL:
          WinDismissDlg(hwnd, IDC_DELETECANCEL);
          return 0;

        case IDC_DELETECONFIRM:
          if (WinMessageBox(HWND_DESKTOP, hwnd,
                            " THE LISTED FILE WILL BE DELETED IF YOU CHOOSE YES..",
                            "!!!!! WARNING  !!!!!", 0,
                            MB_YESNO | MB_ICONEXCLAMATION | MB_MOVEABLE) != MBID_YES)
            return 0;
          // Only the file that was listed: not one that took its name since, nor one
          // reached through a folder that became a link.
          if (DosDeleteListed(reqOpen.pszFullName, reqOpen.pfid) == 0) {
            WinDismissDlg(hwnd, DELETE_DONE);
            return 0;
          }
          WinMessageBox(HWND_DESKTOP, hwnd,
                        " THE LISTED FILE WAS NOT DELETED !\n POSSIBLE CAUSES...      "
                        "          \n 1. FILE IN USE BY ANOTHER PROCESS.\n 2. ACCESS DENIED.",
                        "FILE DELETION ERROR", 0, MB_OK | MB_ICONEXCLAMATION | MB_MOVEABLE);
          return 0;
      }
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
