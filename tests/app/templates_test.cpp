// Every dialog template of the program: unique control ids, known control classes,
// controls inside the dialog, pictures that exist; and each template's exact contents
// (texts, positions, styles, colours) against a table written out by hand.
#include "resources/templates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/pm/pm.h"
#include "resources/container.h"

namespace {

// The pointer test lets an identical class constant match at once. Otherwise the text decides, so
// a template may hold its own copy of the name. A null class is not known, and the check on c
// keeps strcmp from seeing it.
bool KnownClass(PCSZ c) {
  for (PCSZ k : {WC_BUTTON, WC_STATIC, WC_ENTRYFIELD, WC_LISTBOX, WC_CONTAINER})
    if (c && (c == k || strcmp(c, k) == 0)) return true;
  return false;
}

// The parameter is a dialog id. These checks need no expected values, so they hold for a template
// whatever its texts and positions are.
class Templates : public ::testing::TestWithParam<ULONG> {};

TEST_P(Templates, ControlsAreWellFormed) {
  const DLGTEMPLATE* t = ResFindDialog(GetParam());
  // Fatal, like the checks on cItems and pItems below, because the code after them reads through
  // these pointers.
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->idDlg, GetParam());
  EXPECT_GT(t->cx, 0);
  EXPECT_GT(t->cy, 0);
  ASSERT_GT(t->cItems, 0u);
  ASSERT_NE(t->pItems, nullptr);
  // Filled anew for each dialog, so two dialogs may share a control id but one dialog may not use
  // it twice. insert reports false in second for an id already present.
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
    // A control may touch the edge but not cross it. In the search dialog, IDC_MATCHING starts at
    // 368 and is 117 wide, which gives 485, exactly the dialog's width.
    EXPECT_LE(it.x + it.cx, t->cx) << "right of the dialog";
    // The origin is the bottom left corner, so too large a sum sticks out at the top.
    // IDC_DELETELIST just fits: 23 + 38 = 61, the height of its dialog.
    EXPECT_LE(it.y + it.cy, t->cy) << "above the dialog";
    // A control without presentation parameters may leave the pointer null; one that counts some
    // must point at them.
    EXPECT_TRUE(it.cPresParams == 0 || it.pPresParams != nullptr);
    // KnownClass is asked again because the EXPECT above does not stop the test, and strcmp must
    // not get a null class. The mask keeps the low byte, which holds the kind of static control,
    // and drops window bits such as WS_VISIBLE and WS_GROUP.
    if (KnownClass(it.pszClass) && strcmp(it.pszClass, WC_STATIC) == 0 &&
        (it.flStyle & 0xFF) == SS_BITMAP) {
      // A picture is named by its text: "#115" means bitmap resource 115, the number atol reads
      // after the '#'. The check is fatal since the next line skips that first character; failing
      // it also leaves the remaining controls of this dialog untested.
      ASSERT_TRUE(it.pszText && it.pszText[0] == '#');
      // Zero width and height load the picture in its own size. Only its existence matters here,
      // so the handle is deleted again straight away.
      HBITMAP hbm = GpiLoadBitmap(NULLHANDLE, NULLHANDLE, ULONG(atol(it.pszText + 1)), 0, 0);
      EXPECT_NE(hbm, NULLHANDLE) << "no picture " << it.pszText;
      GpiDeleteBitmap(hbm);
    }
  }
}

// A new dialog has to be added to this list to be checked. The lambda names each case by its
// decimal id, which keeps the test name to characters gtest accepts.
INSTANTIATE_TEST_SUITE_P(Program, Templates,
                         ::testing::Values(ULONG(DLG_SEARCH), ULONG(DLG_RESULTS), ULONG(DLG_DELETE),
                                           ULONG(DLG_DRIVEINFO)),
                         [](const auto& info) { return std::to_string(info.param); });

// ---- exact contents ---------------------------------------------------------------------
struct Pp {
  // The PP_ attribute that the colour below belongs to.
  ULONG id;
  int r, g, b;
};
// One expected control. The table fills it by position, so changing the order of these fields
// means changing every row.
struct Item {
  PCSZ cls;
  ULONG id;
  PCSZ text;  // "" also for no text at all
  LONG x, y, cx, cy;
  ULONG style;
  // Compared one by one with the control's parameters, so the order counts as well as the values.
  std::vector<Pp> pp;
};
// One expected dialog. Its id finds the template to compare and also names the test case.
struct Dlg {
  ULONG id;
  PCSZ title;
  LONG x, y, cx, cy;
  // Two separate sets of flags: style is compared with flStyle (WS_ and FS_ bits), frame with
  // flFrame (FCF_ bits).
  ULONG style, frame;
  std::vector<Pp> pp;
  std::vector<Item> items;  // in template order (z and Tab order)
};

// Part of every style in the table, directly or through kText.
const ULONG V = WS_VISIBLE;
// The complete style of the plain text controls. Bitmaps and group boxes are static controls too,
// but their rows spell out their own bits.
const ULONG kText = V | WS_GROUP | SS_TEXT | DT_LEFT | DT_TOP;
const Pp kRed{PP_FOREGROUNDCOLOR, 255, 0, 0};
// Follows the normal text colour in the three push buttons of the search dialog. It has to stay
// second there, because parameters are compared in order.
const Pp kPressedBlack{PP_HILITEFOREGROUNDCOLOR, 0, 0, 0};

// The rows are read through pointers by the tests at the end, which pick them by index. Values are
// literals rather than results of the template code, so a change to a template fails until the
// same change is made here. A dialog position may be negative, as in the first row; only controls
// must start at zero or above.
const Dlg kDialogs[] = {
    {DLG_SEARCH,
     "KORVEL: Duplicate File Finder",
     -54,
     -14,
     485,
     84,
     V | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_BORDER,
     FCF_TITLEBAR | FCF_SYSMENU,
     {},
     {
         {WC_ENTRYFIELD,
          IDC_PATH,
          "",
          131,
          62,
          124,
          8,
          V | WS_TABSTOP | ES_MARGIN | ES_AUTOSCROLL | ES_LEFT,
          {}},
         {WC_BUTTON,
          IDC_START,
          "START",
          129,
          4,
          51,
          14,
          V | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT,
          {{PP_FOREGROUNDCOLOR, 55, 159, 55}, kPressedBlack}},
         {WC_BUTTON,
          IDC_CANCEL,
          "CANCEL",
          208,
          4,
          53,
          14,
          V | WS_TABSTOP | BS_PUSHBUTTON,
          {kRed, kPressedBlack}},
         {WC_BUTTON,
          IDC_END,
          "END",
          291,
          4,
          56,
          14,
          V | WS_TABSTOP | BS_PUSHBUTTON,
          {kRed, kPressedBlack}},
         {WC_STATIC, IDC_PATHLABEL, "Search Path Specs...", 142, 74, 88, 8, kText, {}},
         {WC_STATIC, IDC_STATUS, "", 123, 50, 203, 8, kText, {}},
         {WC_ENTRYFIELD,
          IDC_FILESPEC,
          "",
          283,
          61,
          50,
          9,
          V | WS_TABSTOP | ES_MARGIN | ES_AUTOSCROLL,
          {}},
         {WC_STATIC, IDC_SPECLABEL, "File And Extension Specs...", 269, 74, 110, 8, kText, {}},
         {WC_BUTTON,
          IDC_ALLDRIVES,
          "All Hard Drives",
          192,
          25,
          81,
          10,
          V | WS_TABSTOP | BS_AUTOCHECKBOX,
          {{PP_FOREGROUNDCOLOR, 255, 2, 100}}},
         {WC_STATIC, IDC_LOGORIGHT, "#115", 312, 27, 20, 16, V | WS_GROUP | SS_BITMAP, {}},
         {WC_STATIC, IDC_LOGOLEFT, "#112", 137, 27, 20, 16, V | WS_GROUP | SS_BITMAP, {}},
         {WC_BUTTON,
          IDC_DUPLICATES,
          "Duplicate Files.",
          368,
          44,
          74,
          10,
          V | WS_TABSTOP | BS_AUTOCHECKBOX,
          {{PP_FOREGROUNDCOLOR, 145, 23, 100}}},
         {WC_BUTTON,
          IDC_MATCHING,
          "File And Extension Specs",
          368,
          20,
          117,
          10,
          V | WS_TABSTOP | BS_AUTOCHECKBOX,
          {{PP_FOREGROUNDCOLOR, 145, 23, 100}}},
         {WC_STATIC, IDC_MODELABEL, "Search  For...", 369, 66, 55, 8, kText, {}},
         {WC_STATIC, IDC_STATUSFRAME, "", 118, 0, 234, 51, V | WS_GROUP | SS_GROUPBOX, {}},
         {WC_CONTAINER,
          IDC_DRIVES,
          "Available Hard Drives",
          6,
          2,
          99,
          79,
          V | WS_GROUP | WS_TABSTOP | CCS_SINGLESEL | CCS_AUTOPOSITION | CCS_VERIFYPOINTERS |
              CCS_READONLY | CCS_MINIRECORDCORE,
          {}},
     }},
    {DLG_RESULTS,
     "KORVEL",
     3,
     7,
     392,
     172,
     V | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_BORDER | FS_SCREENALIGN,
     FCF_TITLEBAR | FCF_SYSMENU | FCF_NOBYTEALIGN,
     {},
     {
         {WC_CONTAINER,
          IDC_RESULTS,
          "",
          24,
          23,
          343,
          125,
          V | WS_GROUP | WS_TABSTOP | CCS_SINGLESEL | CCS_READONLY | CCS_MINIRECORDCORE,
          {}},
         {WC_STATIC, IDC_COUNT, "", 103, 154, 209, 8, kText, {kRed}},
         {WC_BUTTON,
          IDC_VIEW,
          "View File",
          17,
          2,
          49,
          14,
          V | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT,
          {{PP_FOREGROUNDCOLOR, 0, 0, 255}}},
         {WC_BUTTON,
          IDC_DELETE,
          "Delete File",
          121,
          2,
          55,
          14,
          V | WS_TABSTOP | BS_PUSHBUTTON,
          {kRed}},
         {WC_BUTTON, IDC_RESULTSEND, "END", 323, 3, 40, 14, V | WS_TABSTOP | BS_PUSHBUTTON, {kRed}},
         {WC_BUTTON,
          IDC_EXECUTE,
          "Execute File",
          225,
          2,
          62,
          14,
          V | WS_TABSTOP | BS_PUSHBUTTON,
          {{PP_FOREGROUNDCOLOR, 100, 125, 25}}},
         {WC_STATIC, IDC_RESULTSLOGOLEFT, "#212", 4, 70, 20, 16, V | WS_GROUP | SS_BITMAP, {}},
         {WC_STATIC, IDC_RESULTSLOGORIGHT, "#213", 372, 67, 20, 16, V | WS_GROUP | SS_BITMAP, {}},
         {WC_STATIC, IDC_RESULTSFRAME, "", 22, 18, 347, 137, V | WS_GROUP | SS_GROUPBOX, {}},
     }},
    {DLG_DELETE,
     "KORVEL  Delete Confirm",
     67,
     42,
     228,
     61,
     V | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_BORDER | FS_SYSMODAL,
     FCF_TITLEBAR | FCF_SYSMENU | FCF_NOBYTEALIGN,
     {},
     {
         {WC_LISTBOX, IDC_DELETELIST, "", 9, 23, 204, 38, V | WS_TABSTOP | LS_HORZSCROLL, {}},
         {WC_BUTTON,
          IDC_DELETECANCEL,
          "CANCEL",
          8,
          3,
          40,
          14,
          V | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT,
          {}},
         {WC_BUTTON,
          IDC_DELETECONFIRM,
          "DELETE",
          127,
          3,
          40,
          14,
          V | WS_TABSTOP | BS_PUSHBUTTON,
          {kRed}},
     }},
    {DLG_DRIVEINFO,
     "KORVEL    Drive Info ",
     85,
     4,
     182,
     125,
     V | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_BORDER,
     FCF_TITLEBAR | FCF_SYSMENU,
     {{PP_BACKGROUNDCOLOR, 68, 102, 127}},
     {
         {WC_STATIC, IDC_DRIVETITLE, "Drive G:", 60, 106, 33, 10, kText, {}},
         {WC_STATIC, IDC_TOTALLABEL, "Total Disk Space :", 11, 34, 80, 8, kText, {}},
         {WC_STATIC, IDC_FREELABEL, "Free Disk Space :", 12, 19, 76, 8, kText, {}},
         {WC_STATIC, IDC_VOLUMELABEL, "Volume Name :", 10, 92, 66, 8, kText, {}},
         {WC_STATIC, IDC_SERIALLABEL, "Volume Serial Number :", 11, 78, 102, 8, kText, {}},
         {WC_STATIC,
          IDC_INFOFRAME,
          "",
          7,
          15,
          169,
          107,
          V | WS_GROUP | SS_GROUPBOX | DT_HALFTONE,
          {{PP_FOREGROUNDCOLOR, 0, 0, 0}, {PP_BACKGROUNDCOLOR, 0, 0, 0}}},
         {WC_STATIC, IDC_SECTORSLABEL, "Sectors Per Clusters :", 11, 64, 91, 8, kText, {}},
         {WC_STATIC, IDC_BYTESLABEL, "Bytes Per Sector :", 12, 48, 86, 8, kText, {}},
         {WC_STATIC, IDC_VOLUME, "", 86, 92, 83, 8, kText, {}},
         {WC_STATIC, IDC_SERIAL, "", 115, 78, 56, 8, kText, {}},
         {WC_STATIC, IDC_SECTORS, "", 106, 64, 54, 8, kText, {}},
         {WC_STATIC, IDC_BYTES, "", 106, 47, 56, 8, kText, {}},
         {WC_STATIC, IDC_TOTAL, "", 93, 34, 78, 8, kText, {}},
         {WC_STATIC, IDC_FREE, "", 95, 19, 71, 8, kText, {}},
         {WC_BUTTON,
          IDC_CLOSE,
          "CLOSE",
          68,
          0,
          46,
          14,
          V | WS_TABSTOP | BS_PUSHBUTTON,
          {{PP_BACKGROUNDCOLOR, 33, 128, 99}}},
     }},
};

// Turns null into an empty string, so a template may give no text either way and still match "" in
// the table.
std::string Str(PCSZ p) {
  return p ? p : "";
}

// Checks number, order, ids and colours. The count comes first and is fatal, which keeps want[i]
// in range; it leaves only this function, so the caller goes on with its other checks. With n = 0
// the pointer is never read and may be null.
void ExpectPresParams(const PRESPARAM* p, ULONG n, const std::vector<Pp>& want) {
  ASSERT_EQ(n, want.size()) << "number of presentation parameters";
  for (ULONG i = 0; i < n; ++i) {
    SCOPED_TRACE("presentation parameter " + std::to_string(i));
    EXPECT_EQ(p[i].id, want[i].id);
    // Converted to int so that both sides have the type used in the table.
    EXPECT_EQ(int(p[i].red), want[i].r);
    EXPECT_EQ(int(p[i].green), want[i].g);
    EXPECT_EQ(int(p[i].blue), want[i].b);
  }
}

// The parameter points into kDialogs, which lives as long as the program, so no row is copied.
class TemplateContents : public ::testing::TestWithParam<const Dlg*> {};

TEST_P(TemplateContents, MatchTheTable) {
  const Dlg& want = *GetParam();
  const DLGTEMPLATE* t = ResFindDialog(want.id);
  ASSERT_NE(t, nullptr);
  // Str gives a std::string, so this compares characters and not addresses.
  EXPECT_EQ(Str(t->pszTitle), want.title);
  EXPECT_EQ(t->x, want.x);
  EXPECT_EQ(t->y, want.y);
  EXPECT_EQ(t->cx, want.cx);
  EXPECT_EQ(t->cy, want.cy);
  // Equality of the whole word: an extra style bit fails just like a missing one.
  EXPECT_EQ(t->flStyle, want.style);
  EXPECT_EQ(t->flFrame, want.frame);
  ExpectPresParams(t->pPresParams, t->cPresParams, want.pp);
  // Must hold before the loop, which uses one index for both lists. Controls are paired by
  // position, so two swapped controls fail even though both are present.
  ASSERT_EQ(t->cItems, want.items.size());
  for (ULONG i = 0; i < t->cItems; ++i) {
    const DLGITEM& it = t->pItems[i];
    const Item& w = want.items[i];
    // Shows the expected id, which identifies the row even when the template's own id is the thing
    // that is wrong.
    SCOPED_TRACE("control " + std::to_string(i) + " (id " + std::to_string(w.id) + ")");
    EXPECT_EQ(it.id, w.id);
    EXPECT_EQ(Str(it.pszClass), Str(w.cls));
    EXPECT_EQ(Str(it.pszText), w.text);
    EXPECT_EQ(it.x, w.x);
    EXPECT_EQ(it.y, w.y);
    EXPECT_EQ(it.cx, w.cx);
    EXPECT_EQ(it.cy, w.cy);
    EXPECT_EQ(it.flStyle, w.style);
    ExpectPresParams(it.pPresParams, it.cPresParams, w.pp);
  }
}

// A further row in kDialogs is tested only once its address is added here.
INSTANTIATE_TEST_SUITE_P(Program, TemplateContents,
                         ::testing::Values(&kDialogs[0], &kDialogs[1], &kDialogs[2], &kDialogs[3]),
                         [](const auto& info) { return std::to_string(info.param->id); });

// A plain test can share the name Templates because the parameterized cases are registered under
// Program/Templates.
TEST(Templates, UnknownIdHasNoTemplate) {
  EXPECT_EQ(ResFindDialog(4711), nullptr);
}

}  // namespace
