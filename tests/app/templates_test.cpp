// Every dialog template of the program: unique control ids, known control classes,
// controls inside the dialog, pictures that exist.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "platform/pm.h"
#include "resources/container.h"
#include "resources/templates.h"

namespace {

bool KnownClass(PCSZ c) {
  for (PCSZ k : {WC_BUTTON, WC_STATIC, WC_ENTRYFIELD, WC_LISTBOX, WC_CONTAINER})
    if (c && (c == k || strcmp(c, k) == 0)) return true;
  return false;
}

class Templates : public ::testing::TestWithParam<ULONG> {};

TEST_P(Templates, ControlsAreWellFormed) {
  const DLGTEMPLATE* t = ResFindDialog(GetParam());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->idDlg, GetParam());
  EXPECT_GT(t->cx, 0);
  EXPECT_GT(t->cy, 0);
  ASSERT_GT(t->cItems, 0u);
  ASSERT_NE(t->pItems, nullptr);
  std::set<ULONG> ids;
  for (ULONG i = 0; i < t->cItems; ++i) {
    const DLGITEM& it = t->pItems[i];
    SCOPED_TRACE("control " + std::to_string(it.id));
    EXPECT_TRUE(ids.insert(it.id).second) << "id used twice";
    EXPECT_TRUE(KnownClass(it.pszClass));
    EXPECT_GE(it.x, 0);
    EXPECT_GE(it.y, 0);
    EXPECT_GT(it.cx, 0);
    EXPECT_GT(it.cy, 0);
    EXPECT_LE(it.x + it.cx, t->cx) << "right of the dialog";
    EXPECT_LE(it.y + it.cy, t->cy) << "above the dialog";
    EXPECT_TRUE(it.cPresParams == 0 || it.pPresParams != nullptr);
    if (KnownClass(it.pszClass) && strcmp(it.pszClass, WC_STATIC) == 0 &&
        (it.flStyle & 0xFF) == SS_BITMAP) {
      ASSERT_TRUE(it.pszText && it.pszText[0] == '#');
      HBITMAP hbm = GpiLoadBitmap(NULLHANDLE, NULLHANDLE, ULONG(atol(it.pszText + 1)), 0, 0);
      EXPECT_NE(hbm, NULLHANDLE) << "no picture " << it.pszText;
      GpiDeleteBitmap(hbm);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Program, Templates,
                         ::testing::Values(ULONG(DLG_SEARCH), ULONG(DLG_RESULTS), ULONG(DLG_DELETE),
                                           ULONG(DLG_DRIVEINFO)),
                         [](const auto& info) { return std::to_string(info.param); });

TEST(Templates, UnknownIdHasNoTemplate) {
  EXPECT_EQ(ResFindDialog(4711), nullptr);
}

}  // namespace
