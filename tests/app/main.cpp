// Entry of the program-level tests: the window layer runs on Qt's offscreen
// platform unless a platform is named, so the tests need no display. Started with
// KORVEL_SHELL_CHILD set it runs KorvelMain as the child of a test instead.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/pm/pm.h"
#include "resources/templates.h"

// A whole run of KorvelMain in a child process (shell_main_test.cpp).
int ShellMainChild(const char* pszChild);

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  ResRegister();
  HAB hab = WinInitialize(0);
  if (hab == NULLHANDLE) return 1;
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  if (const char* pszChild = getenv("KORVEL_SHELL_CHILD")) return ShellMainChild(pszChild);
  int rc = RUN_ALL_TESTS();
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return rc;
}
