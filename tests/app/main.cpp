// Entry of the program-level tests: the window layer runs on Qt's offscreen
// platform unless a platform is named, so the tests need no display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/pm/pm.h"
#include "resources/templates.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  ResRegister();
  HAB hab = WinInitialize(0);
  if (hab == NULLHANDLE) return 1;
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  int rc = RUN_ALL_TESTS();
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return rc;
}
