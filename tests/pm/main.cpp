// Entry of the window-layer tests: Qt's offscreen platform unless a platform is named.
// Started with KORVEL_PM_CHILD=nodisplay it instead plays a program's start-up
// without a display and exits as the program would (66 when no class registers).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/pm/pm.h"
#include "platform/pm/testing.h"
#include "tests/pm/fixture.h"

static MRESULT EXPENTRY NullWndProc(HWND h, ULONG m, MPARAM a, MPARAM b) {
  return WinDefWindowProc(h, m, a, b);
}

// After every test, passed or not, no hook of a test is left to script the next one.
class HooksOff : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    PmTestSetDialogHook(nullptr);
    PmTestSetMessageBoxHook(nullptr);
    PmTestSetBeepHook(nullptr);
  }
};

static int NoDisplayChild() {
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  // Everything after a failed start must fail quietly.
  if (hab || hmq) return 1;
  if (WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, NullWndProc, NULLHANDLE, 900, nullptr) != DID_ERROR)
    return 2;
  if (WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "x", "y", 0, MB_OK) != MBID_ERROR) return 3;
  WinPostMsg(NULLHANDLE, WM_QUIT, MPVOID, MPVOID);
  if (WinLoadPointer(HWND_DESKTOP, NULLHANDLE, 401)) return 4;
  if (!WinRegisterClass(hab, "KORVEL", NullWndProc, 0, 0)) return 66;
  return 0;
}

int main(int argc, char** argv) {
  PmSetTemplates(TestFindDialog);
  PmSetPicturePrefix(":/korvel");
  const char* child = getenv("KORVEL_PM_CHILD");
  if (child && strcmp(child, "nodisplay") == 0) return NoDisplayChild();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new HooksOff);
  HAB hab = WinInitialize(0);
  if (hab == NULLHANDLE) return 1;
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  int rc = RUN_ALL_TESTS();
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return rc;
}
