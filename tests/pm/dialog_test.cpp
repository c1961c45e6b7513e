// Dialogs driven through the layer and through real Qt input events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <string>
#include <thread>

#include "tests/pm/fixture.h"

namespace {

// Drives dialogs built from the test templates and checks which messages reach their procedure,
// what they return and how the Qt widgets behind them look. Modeless tests call Load, act through
// clicks, keys or window calls, then read g_msgs or query the window. WinDlgBox returns only once
// its dialog has ended, so modal tests install a dialog hook beforehand, or let the procedure
// itself end the dialog. The hooks capture nothing and share data with the test body through
// statics and globals. g_msgs and g_behave outlive a test, so SetUp resets them.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_msgs.clear();
    // Puts all flags back to false; a flag left on by an earlier test would change how
    // RecordDlgProc answers here.
    g_behave = {};
    PmTestSetDialogHook(nullptr);
    PmTestSetMessageBoxHook(nullptr);
  }
  void TearDown() override {
    // The handle may be stale by now, since several tests destroy their dialog themselves, so it
    // is looked up first. Only the last loaded dialog is covered: a test that loads several has to
    // destroy the earlier ones.
    if (hwnd && pm::Find(hwnd)) WinDestroyWindow(hwnd);
    PmTestSetDialogHook(nullptr);
    PmTestProcessEvents(1);
  }
  // Loads a modeless dialog and lets pending events run before the test looks at it. WM_INITDLG
  // and other start-up messages are already in g_msgs on return, so a test that counts later
  // messages clears the log after this call. The previous hwnd is overwritten, not destroyed.
  HWND Load(ULONG id = TDLG_MAIN, PVOID param = nullptr) {
    hwnd = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, RecordDlgProc, NULLHANDLE, id, param);
    PmTestProcessEvents(20);
    return hwnd;
  }
  HWND Item(ULONG id) { return WinWindowFromID(hwnd, id); }
  // A live handle alone does not mean open: a dialog that has been dismissed but not destroyed is
  // merely hidden, and must count as closed.
  bool Open() { return pm::Find(hwnd) && WinIsWindowVisible(hwnd); }
  // Collects the control ids of the recorded WM_COMMAND messages in order of arrival. It does not
  // filter by window, so a command that reached the wrong recorded dialog shows up as an extra id.
  std::vector<ULONG> Commands() {
    std::vector<ULONG> r;
    for (const Msg& m : g_msgs)
      if (m.msg == WM_COMMAND) r.push_back(SHORT1FROMMP(m.mp1));
    return r;
  }
  HWND hwnd = NULLHANDLE;
};

TEST_F(DialogTest, InitDlgNamesFirstTabStopAndParameter) {
  int param = 7;
  ASSERT_TRUE(Load(TDLG_MAIN, &param));
  ASSERT_FALSE(g_msgs.empty());
  EXPECT_EQ(g_msgs[0].msg, ULONG(WM_INITDLG));
  EXPECT_EQ(HWNDFROMMP(g_msgs[0].mp1), Item(TID_ENTRY));
  // The parameter must arrive as the same pointer; the 7 behind it is never compared.
  EXPECT_EQ(g_msgs[0].mp2, MPFROMP(&param));
  // FALSE from WM_INITDLG: the proposed control gets the focus.
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), Item(TID_ENTRY));
}

TEST_F(DialogTest, InitDlgTrueKeepsTheFocusTheProcedurePlaced) {
  g_behave.initFocus = true;
  ASSERT_TRUE(Load());
  // RecordDlgProc returns TRUE without setting any focus itself, so the one thing to check is that
  // the layer did not go on to focus the first tab stop.
  EXPECT_NE(WinQueryFocus(HWND_DESKTOP), Item(TID_ENTRY));
}

TEST_F(DialogTest, CheckBoxClicksNotifyAndSetCheckDoesNot) {
  ASSERT_TRUE(Load());
  HWND check = Item(TID_CHECK);
  g_msgs.clear();
  PmTestClick(check);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(check, BM_QUERYCHECK, MPVOID, MPVOID)), 1u);
  PmTestClick(check);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(check, BM_QUERYCHECK, MPVOID, MPVOID)), 0u);
  WinSendMsg(check, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(check, BM_QUERYCHECK, MPVOID, MPVOID)), 1u);
  // The state goes 0, 1, 0 by the two clicks and then 1 by BM_SETCHECK. The log must hold exactly
  // two notifications, so a third one from BM_SETCHECK, or any other unfiltered message, fails the
  // comparison.
  Msg clicked{hwnd, WM_CONTROL, MPFROM2SHORT(TID_CHECK, BN_CLICKED), MPFROMHWND(check)};
  EXPECT_EQ(Interesting(), (std::vector<Msg>{clicked, clicked}));
}

// Enter presses a push button only where the user put the focus (Tab); a focus placed by
// the program, or left behind by a control that was disabled, leaves Enter to the default
// button, which is pressed only while enabled.
TEST_F(DialogTest, EnterPressesTheUsersButtonElseTheEnabledDefault) {
  enum Step { FocusEntry, FocusOk, FocusOpen, Tab, Down, DisableOpen, DisableOk };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<ULONG> commands;
  } cases[] = {
      {"in the entry field", {FocusEntry}, {TID_OK}},
      {"in the entry field, default disabled", {FocusEntry, DisableOk}, {}},
      {"tabbed onto another push button", {FocusOk, Tab}, {TID_OPEN}},
      {"tabbed onto it, default disabled", {FocusOk, Tab, DisableOk}, {TID_OPEN}},
      {"arrow keys stay on the button", {FocusOk, Tab, Down}, {TID_OPEN}},
      {"focus placed there by the program", {FocusOpen}, {TID_OK}},
      {"the focused button is disabled", {FocusOk, Tab, DisableOpen}, {TID_OK}},
      {"the focused default is disabled", {FocusOk, DisableOk}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_msgs.clear();
    // Every case starts from a fresh dialog, because disabled buttons and the way the focus was
    // placed would otherwise carry over into the next one.
    ASSERT_TRUE(Load());
    for (Step st : c.steps) {
      switch (st) {
        case FocusEntry:
          WinSetFocus(HWND_DESKTOP, Item(TID_ENTRY));
          break;
        case FocusOk:
          WinSetFocus(HWND_DESKTOP, Item(TID_OK));
          break;
        case FocusOpen:
          WinSetFocus(HWND_DESKTOP, Item(TID_OPEN));
          break;
        case Tab:
          // Open follows OK in the template, so one Tab after FocusOk lands on Open, and the focus
          // then counts as put there by the user.
          PmTestKey(hwnd, Qt::Key_Tab);
          break;
        case Down:
          PmTestKey(hwnd, Qt::Key_Down);
          break;
        case DisableOpen:
        case DisableOk: {
          HWND h = Item(st == DisableOk ? TID_OK : TID_OPEN);
          // Has to be read before the button is disabled, since disabling moves the focus away. In
          // cases such as {FocusEntry, DisableOk} the button never had it, and the focus check is
          // skipped.
          bool hadFocus = WinQueryFocus(HWND_DESKTOP) == h;
          WinEnableWindow(h, FALSE);
          // The focus stays with the dialog, on no other control.
          if (hadFocus) {
            EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), hwnd);
          }
          break;
        }
      }
      PmTestProcessEvents(5);
    }
    PmTestKey(hwnd, Qt::Key_Return);
    PmTestProcessEvents(10);
    EXPECT_EQ(Commands(), c.commands);
    // RecordDlgProc leaves button commands to WinDefDlgProc, which dismisses the dialog. It must
    // therefore still be open exactly when no command was expected.
    EXPECT_EQ(Open(), c.commands.empty());
    WinDestroyWindow(hwnd);
  }
  // Without a BS_DEFAULT button Enter presses nothing, until the user tabs onto a button.
  g_msgs.clear();
  ASSERT_TRUE(Load(TDLG_FARRIGHT));
  // Takes the focus off the button, which is the only tab stop and so got it on loading. The first
  // Enter then starts with no control focused.
  WinFocusChange(HWND_DESKTOP, hwnd, 0);
  PmTestKey(hwnd, Qt::Key_Return);
  PmTestProcessEvents(10);
  EXPECT_TRUE(Commands().empty());
  PmTestKey(hwnd, Qt::Key_Tab);
  PmTestKey(hwnd, Qt::Key_Return);
  PmTestProcessEvents(10);
  // The log is not cleared between the two Enter presses, so a single entry shows both that the
  // second one worked and that the first one sent nothing.
  EXPECT_EQ(Commands(), std::vector<ULONG>{TID_CHILDBTN});
}

TEST_F(DialogTest, EscapeAndCloseDismissUnlessTheProcedureTakesThem) {
  enum How { Escape, Close };
  struct Case {
    How how;
    bool handled;
    ULONG msg;
    USHORT value;
  } cases[] = {{Escape, false, WM_COMMAND, DID_CANCEL},
               {Escape, true, WM_COMMAND, DID_CANCEL},
               {Close, false, WM_SYSCOMMAND, SC_CLOSE},
               {Close, true, WM_SYSCOMMAND, SC_CLOSE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how == Escape ? "Escape" : "Close") +
                 (c.handled ? " handled" : " default"));
    g_msgs.clear();
    g_behave = {};
    // Both flags follow the case, but each case triggers just one of the two messages, so the
    // other flag has no effect.
    g_behave.handleEscape = g_behave.handleClose = c.handled;
    static ULONG result;
    static How how;
    // The hook cannot see the loop variable, so the way of closing is handed over in a static, set
    // before WinDlgBox runs the hook.
    how = c.how;
    result = 0;
    PmTestSetDialogHook([](HWND h, ULONG) {
      if (how == Escape)
        PmTestKey(h, Qt::Key_Escape);
      else
        Q(h)->windowHandle()->close();  // what the window's close button does
      PmTestProcessEvents(10);
      // In the default cases the dialog is already gone here and this is skipped. In the handled
      // cases it is still open and nothing else would end it, so it is dismissed with 4242, a
      // value that can come from nowhere else.
      if (pm::Find(h) && WinIsWindowVisible(h)) WinDismissDlg(h, 4242);
    });
    result = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, RecordDlgProc, NULLHANDLE, TDLG_MAIN, nullptr);
    std::vector<Msg> got;
    for (const Msg& m : g_msgs)
      if (m.msg == c.msg) got.push_back(m);
    // Exactly one message per attempt: neither the default handling nor the later WinDismissDlg
    // may produce a second one.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(SHORT1FROMMP(got[0].mp1), c.value);
    EXPECT_EQ(result, c.handled ? 4242u : ULONG(DID_CANCEL));
  }
}

// A modal dialog opened from inside another dialog's handling of a message.
ULONG g_childResult;
// Opens the child from within the handling of TID_OPEN, then logs a marker by hand. The marker is
// never sent as a message; its place after the child's entries shows that WinDlgBox did not return
// before the child had ended. Returning 0 instead of calling WinDefDlgProc keeps the outer dialog
// open after its button was pressed.
MRESULT EXPENTRY OuterProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  g_msgs.push_back({h, msg, mp1, mp2});
  if (msg == WM_COMMAND && SHORT1FROMMP(mp1) == TID_OPEN) {
    g_childResult = WinDlgBox(HWND_DESKTOP, h, RecordDlgProc, NULLHANDLE, TDLG_CHILD, nullptr);
    g_msgs.push_back({h, WM_USER + 1, MPFROMLONG(g_childResult), MPVOID});
    return 0;
  }
  return WinDefDlgProc(h, msg, mp1, mp2);
}

TEST_F(DialogTest, ModalDialogInsideAnotherDialogsHandling) {
  static HWND outer, child;
  // One hook serves both dialogs and tells them apart by template id. The outer branch dismisses
  // with 55 only after the click on Open, because the dismissal ends the dialog the child is
  // opened from.
  PmTestSetDialogHook([](HWND h, ULONG id) {
    if (id == TDLG_MAIN) {
      outer = h;
      PmTestClick(WinWindowFromID(h, TID_OPEN));
      WinDismissDlg(h, 55);
    } else {
      child = h;
      // The owner is blocked: a click on it reaches nobody.
      PmTestClick(WinWindowFromID(outer, TID_OK));
      // The child's procedure leaves this command to the default handling, which ends the child
      // with the button's id; that is how g_childResult becomes TID_CHILDBTN.
      PmTestClick(WinWindowFromID(h, TID_CHILDBTN));
    }
  });
  ULONG r = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, OuterProc, NULLHANDLE, TDLG_MAIN, nullptr);
  EXPECT_EQ(r, 55u);
  std::vector<std::pair<HWND, ULONG>> seq;
  // Commands are listed by control id and other messages by message number. Had the click on the
  // blocked owner got through, {outer, TID_OK} would appear between the child's two entries.
  for (const Msg& m : Interesting())
    if (m.msg == WM_INITDLG || m.msg == WM_COMMAND || m.msg == WM_USER + 1)
      seq.push_back({m.hwnd, m.msg == WM_COMMAND ? SHORT1FROMMP(m.mp1) : m.msg});
  std::vector<std::pair<HWND, ULONG>> want = {{outer, WM_INITDLG},
                                              {outer, TID_OPEN},
                                              {child, WM_INITDLG},
                                              {child, TID_CHILDBTN},
                                              {outer, WM_USER + 1}};
  EXPECT_EQ(seq, want);
  EXPECT_EQ(g_childResult, ULONG(TID_CHILDBTN));
}

TEST_F(DialogTest, PostsFromAnotherThreadArriveInOrderDuringANestedLoop) {
  static HWND outer;
  static std::atomic<bool> childRunning;
  static std::vector<std::pair<ULONG, bool>> got;
  // Statics keep their content if the test is run again in the same process, and leftover entries
  // would spoil both the count and the order.
  got.clear();
  struct P {
    static MRESULT EXPENTRY Outer(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
      if (msg == WM_USER + 10) {
        // Stores the posted number together with whether the child's loop was running at that
        // moment. A post held back until the child closed would be stored with false.
        got.push_back({LONGFROMMP(mp1), childRunning.load()});
        return 0;
      }
      // Arrives as a posted message, so the child's loop runs nested inside the outer dialog's
      // handling of it. The flag is cleared before the outer dialog is dismissed, and so covers
      // just the child's lifetime.
      if (msg == WM_USER + 20) {
        childRunning = true;
        WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, RecordDlgProc, NULLHANDLE, TDLG_CHILD, nullptr);
        childRunning = false;
        WinDismissDlg(h, 1);
        return 0;
      }
      return WinDefDlgProc(h, msg, mp1, mp2);
    }
  };
  PmTestSetDialogHook([](HWND h, ULONG id) {
    if (id == TDLG_MAIN) {
      outer = h;
      WinPostMsg(h, WM_USER + 20, MPVOID, MPVOID);
      return;
    }
    std::thread t([] {
      for (ULONG i = 0; i < 200; ++i) WinPostMsg(outer, WM_USER + 10, MPFROMLONG(i), MPVOID);
    });
    // All 200 posts are made before this thread goes back to processing events, so the loop below
    // has the whole batch to deliver.
    t.join();
    // Stops as soon as all 200 have arrived, or after 200 rounds. A lost post then fails the size
    // check instead of hanging the test.
    for (int i = 0; i < 200 && got.size() < 200; ++i) PmTestProcessEvents(5);
    WinDismissDlg(h, 0);
  });
  WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, P::Outer, NULLHANDLE, TDLG_MAIN, nullptr);
  ASSERT_EQ(got.size(), 200u);
  for (ULONG i = 0; i < 200; ++i) {
    EXPECT_EQ(got[i].first, i);
    EXPECT_TRUE(got[i].second) << i;
  }
}

TEST_F(DialogTest, DismissDuringInitDlgEndsAtOnce) {
  struct P {
    static MRESULT EXPENTRY Proc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
      if (msg == WM_INITDLG) {
        // No hook is installed in this test, so this dismissal is the only thing that ends the
        // dialog. WinDlgBox must remember it and return 31 rather than wait in its loop.
        WinDismissDlg(h, 31);
        return MRFROMLONG(TRUE);
      }
      return WinDefDlgProc(h, msg, mp1, mp2);
    }
  };
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, P::Proc, NULLHANDLE, TDLG_MAIN, nullptr), 31u);
  // TestFindDialog returns null for 12345, so there is no template to build from and the result
  // has to be DID_ERROR.
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, P::Proc, NULLHANDLE, 12345, nullptr),
            ULONG(DID_ERROR));
}

TEST_F(DialogTest, DialogsPartlyOffScreenAreMovedOntoIt) {
  QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  for (ULONG id : {ULONG(TDLG_OFFSCREEN), ULONG(TDLG_FARRIGHT), ULONG(TDLG_CHILD)}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(Load(id));
    // The frame rectangle includes title bar and borders, so a dialog whose contents fit but whose
    // title bar sticks out still fails.
    QRect r = Q(hwnd)->frameGeometry();
    EXPECT_TRUE(screen.contains(r))
        << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    WinDestroyWindow(hwnd);
  }
  // One inside the screen stays where the template puts it (lower-left corner, y upwards).
  ASSERT_TRUE(Load(TDLG_CHILD));
  QFontMetrics fm(Q(hwnd)->font());
  SWP swp;
  ASSERT_TRUE(WinQueryWindowPos(hwnd, &swp));
  // A horizontal unit is a quarter of the average character width, a vertical one an eighth of the
  // font height. With a font 6 wide and 16 high, the template's 60, 40 gives x = 90 and y = 80.
  EXPECT_EQ(swp.x, int(std::lround(60 * fm.averageCharWidth() / 4.0)));
  EXPECT_EQ(swp.y, int(std::lround(40 * fm.height() / 8.0)));
}

TEST_F(DialogTest, SystemModalDialogBlocksTheOthers) {
  ASSERT_TRUE(Load());
  static HWND other;
  other = hwnd;
  g_msgs.clear();
  PmTestSetDialogHook([](HWND h, ULONG) {
    PmTestClick(WinWindowFromID(other, TID_OPEN));  // blocked
    PmTestClick(WinWindowFromID(h, TID_CHILDBTN));
  });
  // Both dialogs belong to the desktop, so the blocking can only come from FS_SYSMODAL. The hook
  // ends the dialog by its own button after trying the blocked one.
  EXPECT_EQ(
      WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, RecordDlgProc, NULLHANDLE, TDLG_SYSMODAL, nullptr),
      ULONG(TID_CHILDBTN));
  // Commands covers both dialogs, so a click that got through to the other one would add TID_OPEN
  // in front.
  EXPECT_EQ(Commands(), std::vector<ULONG>{TID_CHILDBTN});
  // A dialog owned by the desktop blocks nothing: the other one still takes clicks.
  g_msgs.clear();
  PmTestSetDialogHook([](HWND h, ULONG) {
    g_behave.handleEscape = true;
    PmTestClick(WinWindowFromID(other, TID_CHECK));
    WinDismissDlg(h, 0);
  });
  WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, RecordDlgProc, NULLHANDLE, TDLG_CHILD, nullptr);
  int clicks = 0;
  // Only notifications sent to the first dialog count; whatever the child records while it is open
  // is left out.
  for (const Msg& m : g_msgs) clicks += m.msg == WM_CONTROL && m.hwnd == other;
  EXPECT_EQ(clicks, 1);
}

TEST_F(DialogTest, ControlsFollowTheTemplate) {
  ASSERT_TRUE(Load());
  // Dialog units from the dialog's font; touching edges stay touching.
  QFontMetrics fm(Q(hwnd)->font());
  // Width and height leave out the window frame. With a font 6 wide and 16 high, 270 by 94 units
  // make 405 by 188 pixels.
  EXPECT_EQ(Q(hwnd)->width(), int(std::lround(270 * fm.averageCharWidth() / 4.0)));
  EXPECT_EQ(Q(hwnd)->height(), int(std::lround(94 * fm.height() / 8.0)));
  SWP ok, open;
  WinQueryWindowPos(Item(TID_OK), &ok);
  WinQueryWindowPos(Item(TID_OPEN), &open);
  EXPECT_EQ(ok.y, int(std::lround(4 * fm.height() / 8.0)));
  // Both buttons are 14 units high at the same y, so rounding must not make them differ by a
  // pixel.
  EXPECT_EQ(ok.cy, open.cy);
  // The picture keeps its own size at the control's lower-left corner.
  SWP pic;
  WinQueryWindowPos(Item(TID_PICTURE), &pic);
  // The template gives this control 20 by 16 units, which at a 6 by 16 font would be 30 pixels
  // wide, so the 32 has to come from the picture.
  EXPECT_EQ(pic.cx, 32);
  EXPECT_EQ(pic.cy, 32);
  EXPECT_EQ(pic.y, int(std::lround(50 * fm.height() / 8.0)));
  // Texts as set, colours as the template gives them, group box greyed.
  char buf[64];
  EXPECT_EQ(WinQueryDlgItemText(hwnd, TID_TEXT, sizeof buf, buf), 5u);
  EXPECT_STREQ(buf, "Name:");
  auto* label = qobject_cast<QLabel*>(Q(Item(TID_TEXT)));
  ASSERT_TRUE(label);
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(Q(hwnd)->palette().color(QPalette::Window), QColor(68, 102, 127));
  auto* group = qobject_cast<QGroupBox*>(Q(Item(TID_GROUP)));
  ASSERT_TRUE(group);
  EXPECT_EQ(group->title(), "Group");
  // The group box's rectangle overlaps the check box and the list; if it took mouse events, clicks
  // meant for them could end at the frame.
  EXPECT_TRUE(group->testAttribute(Qt::WA_TransparentForMouseEvents));
  // Only the BS_DEFAULT button is the default one.
  EXPECT_TRUE(qobject_cast<QPushButton*>(Q(Item(TID_OK)))->isDefault());
  EXPECT_FALSE(qobject_cast<QPushButton*>(Q(Item(TID_OPEN)))->isDefault());
  // Tab order is template order among WS_TABSTOP controls.
  EXPECT_EQ(Q(Item(TID_ENTRY))->nextInFocusChain(), Q(Item(TID_CHECK)));
}

TEST_F(DialogTest, EntryTextReadsBackAsBytesOrTypedUtf8) {
  ASSERT_TRUE(Load());
  HWND entry = Item(TID_ENTRY);
  // The literal is split because a hex escape runs on as long as hex digits follow, and the b
  // would be read as part of it. The byte 0xFF is not valid in UTF-8, so the field shows it as
  // four characters, yet the query must return the single byte.
  WinSetDlgItemText(hwnd, TID_ENTRY,
                    "C:\\a\xff"
                    "b");
  EXPECT_EQ(qobject_cast<QLineEdit*>(Q(entry))->text(), QString("C:\\a\\xFFb"));
  char buf[300];
  WinQueryDlgItemText(hwnd, TID_ENTRY, sizeof buf, buf);
  EXPECT_STREQ(buf,
               "C:\\a\xff"
               "b");
  WinSetDlgItemText(hwnd, TID_ENTRY, "");
  PmTestType(entry, "/home/j\xc3\xbcrgen");
  // The length counts bytes, not characters: 7 for "/home/j", 2 for the u with dots and 4 for
  // "rgen".
  EXPECT_EQ(WinQueryDlgItemTextLength(hwnd, TID_ENTRY), 13);
  WinQueryDlgItemText(hwnd, TID_ENTRY, sizeof buf, buf);
  EXPECT_STREQ(buf, "/home/j\xc3\xbcrgen");
  // A short buffer never ends in half a character.
  EXPECT_EQ(WinQueryDlgItemText(hwnd, TID_ENTRY, 9, buf), 7u);
  // A buffer of 9 has room for 8 bytes and the closing zero. The eighth would be the first half of
  // a two-byte character, so it is dropped and 7 is returned.
  EXPECT_STREQ(buf, "/home/j");
}

// What the user left untouched of a text with hostile bytes comes back as those bytes;
// only the edit is taken as typed.
TEST_F(DialogTest, EditedEntryKeepsTheBytesItWasGiven) {
  // Mixes valid UTF-8 with bytes that cannot be decoded and ends in a lead byte with nothing after
  // it. That last byte is shown as a four-character escape: four Backspaces remove it whole, while
  // a single one leaves three characters that now count as typed text.
  const std::string set = std::string("C:\\m\xff\xfe\\\x01x\xe2\x80\xae\\") + "\xc3\xa9t\xc3";
  struct Case {
    const char* what;
    std::vector<int> keys;  // before typing
    const char* typed;
    std::string want;
  } cases[] = {
      {"typed at the end", {Qt::Key_End}, "sub", set + "sub"},
      {"the escape of the last byte taken away",
       {Qt::Key_End, Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_Backspace},
       "",
       set.substr(0, set.size() - 1)},
      {"half an escape taken away: the rest is typed text",
       {Qt::Key_End, Qt::Key_Backspace},
       "",
       set.substr(0, set.size() - 1) + "\\xC"},
      {"typed at the start", {Qt::Key_Home}, "/", "/" + set},
      {"unchanged", {}, "", set},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Load());
    HWND entry = Item(TID_ENTRY);
    WinSetDlgItemText(hwnd, TID_ENTRY, set.c_str());
    for (int k : c.keys) PmTestKey(entry, k);
    if (*c.typed) PmTestType(entry, c.typed);
    char buf[300];
    ULONG n = WinQueryDlgItemText(hwnd, TID_ENTRY, sizeof buf, buf);
    // Built from the returned length, so a wrong count fails even where the bytes in the buffer
    // are right.
    EXPECT_EQ(std::string(buf, n), c.want);
    EXPECT_EQ(WinQueryDlgItemTextLength(hwnd, TID_ENTRY), LONG(c.want.size()));
    WinDestroyWindow(hwnd);
  }
}

// A push button pressed and then disabled shows neither its pressed nor its normal text
// colour, whichever way it was pressed; enabled again, it shows its normal colour.
TEST_F(DialogTest, DisabledButtonLooksDisabled) {
  // Renders the widget and counts the pixels of exactly the given colour; blended edge pixels of
  // the text do not count.
  auto count = [](HWND h, QColor c) {
    QImage img = Q(h)->grab().toImage();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) n += img.pixelColor(x, y).rgb() == c.rgb();
    return n;
  };
  // These are the two text colours the template gives the Open button, and have to change together
  // with it.
  const QColor pressed(0, 0, 0), normal(255, 0, 0);
  enum How { Untouched, Clicked, HeldDown };
  for (How how : {Untouched, Clicked, HeldDown}) {
    SCOPED_TRACE(int(how));
    g_behave.handleEscape = true;
    ASSERT_TRUE(Load());
    HWND open = Item(TID_OPEN);
    auto* pb = qobject_cast<QPushButton*>(Q(open));
    if (how == Clicked) {
      // Emitting the signals runs what is connected to them, without a mouse event and without
      // setting the button's own down state.
      pb->pressed();  // as a press and a release deliver them
      pb->released();
    } else if (how == HeldDown) {
      pb->pressed();
    }
    if (how == HeldDown) {
      // Shows that the pressed colour really is drawn while held, without which finding none of it
      // after disabling would prove nothing.
      EXPECT_GT(count(open, pressed), 0);
    }
    WinEnableWindow(open, FALSE);
    PmTestProcessEvents(5);
    EXPECT_EQ(count(open, pressed), 0);
    EXPECT_EQ(count(open, normal), 0);
    // The held button never got its release, so what it shows once enabled again is not checked.
    if (how != HeldDown) {
      WinEnableWindow(open, TRUE);
      PmTestProcessEvents(5);
      EXPECT_GT(count(open, normal), 0);
      EXPECT_EQ(count(open, pressed), 0);
    }
    WinDestroyWindow(hwnd);
  }
}

TEST_F(DialogTest, EnableShowAndFocus) {
  ASSERT_TRUE(Load());
  HWND ok = Item(TID_OK);
  EXPECT_TRUE(WinIsWindowEnabled(ok));
  WinEnableWindow(ok, FALSE);
  EXPECT_FALSE(WinIsWindowEnabled(ok));
  WinShowWindow(ok, FALSE);
  EXPECT_FALSE(WinIsWindowVisible(ok));
  WinShowWindow(ok, TRUE);
  EXPECT_TRUE(WinIsWindowVisible(ok));
  WinSetFocus(HWND_DESKTOP, Item(TID_CHECK));
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), Item(TID_CHECK));
  WinFocusChange(HWND_DESKTOP, hwnd, 0);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), hwnd);
  EXPECT_EQ(WinQueryWindowUShortId(ok), ULONG(TID_OK));
  EXPECT_EQ(WinWindowFromID(hwnd, 4711), NULLHANDLE);
}

TEST_F(DialogTest, ListBoxKeepsBytesAndScrollsWideText) {
  ASSERT_TRUE(Load());
  HWND list = Item(TID_LIST);
  // The 200 wide letters make the item broader than the list, and the undecodable byte near the
  // end tells the stored text from the displayed one.
  std::string wide = "C:\\" + std::string(200, 'w') + "\\file\xfe.txt";
  EXPECT_EQ(LONGFROMMR(WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("short"))),
            0u);
  EXPECT_EQ(
      LONGFROMMR(WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(wide.c_str()))), 1u);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, MPVOID, MPVOID)), 2u);
  char buf[400];
  // The low half of the parameter is the item index, the high half the size of the buffer.
  WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(1, sizeof buf), MPFROMP(buf));
  EXPECT_EQ(std::string(buf), wide);
  // Unlike LM_QUERYITEMTEXT, which gave the raw byte back, this reads the text as shown, with the
  // byte written as an escape.
  ASSERT_TRUE(PmTestListText(list, 1, buf, sizeof buf));
  EXPECT_NE(std::string(buf).find("file\\xFE.txt"), std::string::npos);
  PmTestProcessEvents(20);
  auto* lw = qobject_cast<QListWidget*>(Q(list));
  EXPECT_GT(lw->horizontalScrollBar()->maximum(), 0);
}

TEST_F(DialogTest, MessageBoxBlocksItsOwnerAndAnswers) {
  ASSERT_TRUE(Load());
  g_msgs.clear();
  static HWND dlg;
  dlg = hwnd;
  // WinMessageBox blocks until the box is answered, so the code that answers it is queued
  // beforehand and runs inside the box's own event loop.
  QTimer::singleShot(50, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QString("line one\nline \\x01two"));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    PmTestClick(WinWindowFromID(dlg, TID_OPEN));  // blocked
    box->button(QMessageBox::No)->click();
  });
  ULONG r = WinMessageBox(HWND_DESKTOP, hwnd, "line one\nline \x01two", "!!!!! WARNING  !!!!!", 0,
                          MB_YESNO | MB_ICONEXCLAMATION | MB_MOVEABLE);
  EXPECT_EQ(r, ULONG(MBID_NO));
  EXPECT_TRUE(Commands().empty());
  // The hook answers instead of a box.
  PmTestSetMessageBoxHook([](HWND, PCSZ, PCSZ title, ULONG, ULONG) -> ULONG {
    return strcmp(title, "ERROR") == 0 ? MBID_OK : 0;
  });
  // No timer is set this time: if the hook were passed over, a real box would open and nobody
  // would answer it.
  EXPECT_EQ(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "x", "ERROR", 1, MB_OK | MB_INFORMATION),
            ULONG(MBID_OK));
  PmTestSetMessageBoxHook(nullptr);
}

TEST_F(DialogTest, ScreenshotOfTheTestDialog) {
  ASSERT_TRUE(Load());
  WinSetDlgItemText(hwnd, TID_ENTRY, "C:\\Music\\caf\xc3\xa9");
  WinSendDlgItemMsg(hwnd, TID_LIST, LM_INSERTITEM, MPFROMSHORT(LIT_END),
                    MPFROMP("C:\\a very long path\\that needs scrolling\\file.txt"));
  PmTestProcessEvents(20);
  std::string path = std::string(KORVEL_ARTIFACT_DIR) + "/pm_test_dialog.png";
  EXPECT_TRUE(PmTestGrab(hwnd, path.c_str()));
  QImage img(QString::fromStdString(path));
  EXPECT_EQ(img.size(), Q(hwnd)->size());
  // The file holds what the dialog paints, entry text and list included, not a blank.
  QImage painted = Q(hwnd)->grab().toImage().convertToFormat(img.format());
  EXPECT_TRUE(img == painted) << "the saved picture is not the dialog as painted";
  QImage blank = painted.copy();
  // Filled with the top left pixel, this is a one-coloured picture of the same size, which the
  // saved one must not match.
  blank.fill(painted.pixel(0, 0));
  EXPECT_FALSE(img == blank);
  WinSetDlgItemText(hwnd, TID_ENTRY, "");
  PmTestProcessEvents(20);
  // Rendered again with the entry emptied; if it equalled the saved picture, the file would have
  // been written without the entry's text.
  QImage noText = Q(hwnd)->grab().toImage().convertToFormat(img.format());
  EXPECT_FALSE(img == noText) << "the entry's text is not in the picture";
}

}  // namespace
