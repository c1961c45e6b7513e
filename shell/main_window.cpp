// Start-up, the main window with its title picture, and the message loop.
#include "resources/container.h"
#include "resources/templates.h"
#include "shell/shell.h"

#define EXIT_NO_CLASS 66

static HBITMAP hbmTitle;  // the title picture; 0 when it could not be loaded

MRESULT EXPENTRY ClientWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_CREATE: {
      HPS hps = WinGetPS(hwnd);
      hbmTitle = GpiLoadBitmap(hps, NULLHANDLE, BMP_TITLE, 0, 0);
      WinReleasePS(hps);
      WinPostMsg(hwnd, UM_OPENSEARCH, MPVOID, MPVOID);
      return MRFROMLONG(0);
    }

    case UM_OPENSEARCH: {
      // Once at its own size, before the dialog covers the screen; later paints stretch.
      HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
      RECTL rcl;
      WinQueryWindowRect(hwnd, &rcl);
      if (hbmTitle != NULLHANDLE) {
        POINTL ptl = {rcl.xLeft, rcl.yBottom};
        WinDrawBitmap(hps, hbmTitle, nullptr, &ptl, CLR_BACKGROUND, CLR_BACKGROUND, DBM_NORMAL);
      }
      WinEndPaint(hps);
      WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, SearchDlgProc, NULLHANDLE, DLG_SEARCH, nullptr);
      return MRFROMLONG(0);
    }

    case WM_PAINT: {
      HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
      GpiErase(hps);
      RECTL rcl;
      WinQueryWindowRect(hwnd, &rcl);
      if (hbmTitle != NULLHANDLE)
        WinDrawBitmap(hps, hbmTitle, nullptr, &rcl, CLR_BACKGROUND, CLR_BACKGROUND, DBM_STRETCH);
      WinEndPaint(hps);
      return MRFROMLONG(0);
    }

    case WM_ERASEBACKGROUND:
      return MRFROMLONG(TRUE);

    // The frame's Close (a window manager's close button) ends the program as the search
    // dialog's END does: a running search is stopped, and the exit code is 0.
    case WM_CLOSE:
      if (hwndSearchDlg != NULLHANDLE) {
        WinSendMsg(hwndSearchDlg, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE),
                   MPFROM2SHORT(CMDSRC_OTHER, FALSE));
        return MRFROMLONG(0);
      }
      break;

    case WM_DESTROY:
      if (hbmTitle != NULLHANDLE) GpiDeleteBitmap(hbmTitle);
      hbmTitle = NULLHANDLE;
      return MRFROMLONG(0);
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void PositionFrame(HWND hwndFrame) {
  // xRight and yTop are the client's width and height, not corners.
  RECTL rcl = {200, 200, 249, 182};
  WinCalcFrameRect(hwndFrame, &rcl, FALSE);
  WinSetWindowPos(hwndFrame, NULLHANDLE, rcl.xLeft, rcl.yBottom, rcl.xRight, rcl.yTop,
                  SWP_MOVE | SWP_SIZE);
}

int KorvelMain(int argc, char** argv) {
  (void)argc;
  (void)argv;
  ResRegister();
  HAB hab = WinInitialize(0);
  // Without a display there is no anchor block, and so no class either; the layer has
  // already said why in one line.
  if (hab == NULLHANDLE) return EXIT_NO_CLASS;
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  if (!WinRegisterClass(hab, "KORVEL", ClientWndProc, CS_SIZEREDRAW, 0)) return EXIT_NO_CLASS;

  ULONG flCreate = FCF_TITLEBAR | FCF_BORDER | FCF_TASKLIST | FCF_ICON;
  HWND hwndFrame =
      WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flCreate, "KORVEL", "KORVEL- Special Edition",
                         WS_VISIBLE, NULLHANDLE, ICO_APP, nullptr);
  PositionFrame(hwndFrame);

  QMSG qmsg;
  while (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(hab, &qmsg);

  WinDestroyWindow(hwndFrame);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return 0;
}
