// Frame and client windows, the message loop, painting, pointers, text display and
// start-up without a display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <string>

#include "platform/dos/dos.h"
#include "tests/common/child.h"
#include "tests/pm/fixture.h"

namespace {

const ULONG UM_TEST = WM_USER + 50;
// Every message the client procedure receives, in order of arrival. The window test clears it
// first and then judges order and counts from it.
std::vector<ULONG> g_client;
HBITMAP g_hbm;
bool g_stretch;

MRESULT EXPENTRY ClientProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // Recorded before the switch, so messages that fall through to WinDefWindowProc are counted as
  // well.
  g_client.push_back(msg);
  switch (msg) {
    // Runs inside WinCreateStdWindow, so UM_TEST is already queued when the test enters its
    // message loop. The bitmap is loaded with 0 by 0, which asks for no stretching, and stays in
    // g_hbm until WM_DESTROY.
    case WM_CREATE: {
      HPS hps = WinGetPS(h);
      g_hbm = GpiLoadBitmap(hps, NULLHANDLE, TBMP_TEST, 0, 0);
      WinReleasePS(hps);
      WinPostMsg(h, UM_TEST, MPVOID, MPVOID);
      return 0;
    }
    // Draws outside WM_PAINT. The quit is posted last, so the test's loop cannot end before the
    // picture has been drawn.
    case UM_TEST: {
      HPS hps = WinBeginPaint(h, NULLHANDLE, nullptr);
      POINTL pt = {0, 0};
      WinDrawBitmap(hps, g_hbm, nullptr, &pt, CLR_BACKGROUND, CLR_BACKGROUND, DBM_NORMAL);
      WinEndPaint(hps);
      WinPostMsg(NULLHANDLE, WM_QUIT, MPVOID, MPVOID);
      return 0;
    }
    // With DBM_STRETCH the destination argument is a rectangle to fill, where DBM_NORMAL above
    // takes only a corner point.
    case WM_PAINT: {
      HPS hps = WinBeginPaint(h, NULLHANDLE, nullptr);
      GpiErase(hps);
      RECTL rcl;
      WinQueryWindowRect(h, &rcl);
      if (g_stretch)
        WinDrawBitmap(hps, g_hbm, nullptr, &rcl, CLR_BACKGROUND, CLR_BACKGROUND, DBM_STRETCH);
      WinEndPaint(hps);
      return 0;
    }
    case WM_ERASEBACKGROUND:
      return MRFROMLONG(TRUE);
    case WM_DESTROY:
      GpiDeleteBitmap(g_hbm);
      return 0;
  }
  return WinDefWindowProc(h, msg, mp1, mp2);
}

// QWidget::grab makes the widget render itself instead of reading the screen, so it also works on
// the offscreen platform. Because it causes painting, paint counts have to be checked before
// calling it.
QImage ClientImage(HWND client) {
  return Q(client)->grab().toImage();
}

TEST(Window, StandardWindowLoopAndPainting) {
  g_client.clear();
  g_stretch = true;
  ASSERT_TRUE(WinRegisterClass(1, "KORVELTEST", ClientProc, CS_SIZEREDRAW, 0));
  // The flags decide what is checked below: no FCF_SYSMENU means neither a close button nor a
  // system menu, FCF_ICON takes the picture TPTR_TEST, and FCF_BORDER instead of a sizing border
  // fixes the size.
  ULONG fcf = FCF_TITLEBAR | FCF_BORDER | FCF_TASKLIST | FCF_ICON;
  HWND client = NULLHANDLE;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "KORVELTEST", "KORVEL- Test",
                                  WS_VISIBLE, NULLHANDLE, TPTR_TEST, &client);
  ASSERT_TRUE(frame);
  ASSERT_TRUE(client);
  // The client has its WM_CREATE during the call.
  ASSERT_FALSE(g_client.empty());
  EXPECT_EQ(g_client[0], ULONG(WM_CREATE));
  QWidget* top = Q(frame);
  EXPECT_EQ(top->windowTitle(), "KORVEL- Test");
  EXPECT_FALSE(top->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(top->windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(top->windowIcon().isNull());

  RECTL rcl = {200, 200, 249, 182};
  // FALSE says that a client rectangle goes in and the matching frame rectangle comes out. The
  // last two fields are then passed to WinSetWindowPos as width and height, and the window must
  // report back the same four numbers.
  WinCalcFrameRect(frame, &rcl, FALSE);
  WinSetWindowPos(frame, NULLHANDLE, rcl.xLeft, rcl.yBottom, rcl.xRight, rcl.yTop,
                  SWP_MOVE | SWP_SIZE);
  SWP swp;
  WinQueryWindowPos(frame, &swp);
  EXPECT_EQ(swp.x, rcl.xLeft);
  EXPECT_EQ(swp.y, rcl.yBottom);
  EXPECT_EQ(swp.cx, rcl.xRight);
  EXPECT_EQ(swp.cy, rcl.yTop);
  EXPECT_EQ(top->minimumSize(), top->maximumSize());  // not sizable

  // The posted message comes before any paint request; the loop ends on WM_QUIT.
  QMSG qmsg;
  while (WinGetMsg(1, &qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(1, &qmsg);
  auto um = std::find(g_client.begin(), g_client.end(), UM_TEST);
  ASSERT_NE(um, g_client.end());
  // Counts only up to the first UM_TEST, so a paint request that overtook the posted message would
  // show here.
  EXPECT_EQ(std::count(g_client.begin(), um, ULONG(WM_PAINT)), 0);

  // Drawn at its own size at the lower-left corner, clipped, without WM_PAINT.
  PmTestProcessEvents(30);
  EXPECT_EQ(std::count(g_client.begin(), g_client.end(), ULONG(WM_PAINT)), 0);
  QImage pic(":/korvel/bitmaps/900.png");
  QImage shown = ClientImage(client);
  RECTL cr;
  WinQueryWindowRect(client, &cr);
  // The client's height in window units must equal the image's height in pixels, otherwise the row
  // arithmetic below would compare the wrong places.
  ASSERT_EQ(shown.height(), cr.yTop);
  int opaque = 0;
  for (int y = 0; y < pic.height(); ++y)
    for (int x = 0; x < pic.width(); ++x)
      if (pic.pixelColor(x, y).alpha() == 255) {
        // Only fully opaque pixels have a colour independent of the background. Counting them
        // keeps the test from passing on a picture where nothing was compared.
        ++opaque;
        // QImage counts rows from the top while the picture sits at the bottom. For example, a
        // picture 60 high in a client 150 high has its row 0 at row 90 and its row 59 at row 149.
        EXPECT_EQ(shown.pixel(x, shown.height() - pic.height() + y), pic.pixel(x, y));
      }
  EXPECT_GT(opaque, 0);

  // Any later repaint stretches it over the whole client.
  g_stretch = true;
  WinInvalidateRect(client, nullptr, FALSE);
  PmTestProcessEvents(30);
  EXPECT_GE(std::count(g_client.begin(), g_client.end(), ULONG(WM_PAINT)), 1);
  EXPECT_GE(std::count(g_client.begin(), g_client.end(), ULONG(WM_ERASEBACKGROUND)), 1);
  shown = ClientImage(client);
  QImage want = pic.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // The mask keeps the upper four bits of each colour channel, so small rounding differences in
  // the scaling pass: 0x12 and 0x1F both become 0x10. Values on either side of a step, such as
  // 0x1F and 0x20, still differ.
  EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2).rgb() & 0xF0F0F0,
            want.pixelColor(want.width() / 2, want.height() / 2).rgb() & 0xF0F0F0);

  WinDestroyWindow(frame);
  // Destroying the frame takes the client with it, and WM_DESTROY is the last message it sees.
  // After that the handle finds no window, so posting reports FALSE and sending returns a null
  // result.
  EXPECT_EQ(g_client.back(), ULONG(WM_DESTROY));
  EXPECT_FALSE(pm::Find(client));
  EXPECT_FALSE(WinPostMsg(client, UM_TEST, MPVOID, MPVOID));
  EXPECT_EQ(WinSendMsg(client, UM_TEST, MPVOID, MPVOID), MRESULT(nullptr));
}

TEST(Window, UnknownClassAndMissingPictures) {
  ULONG fcf = FCF_TITLEBAR;
  EXPECT_EQ(
      WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "NOSUCHCLASS", "x", 0, NULLHANDLE, 0, nullptr),
      NULLHANDLE);
  EXPECT_EQ(GpiLoadBitmap(NULLHANDLE, NULLHANDLE, 4711, 0, 0), NULLHANDLE);
  EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, NULLHANDLE, 4711), NULLHANDLE);
  HPOINTER hptr = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, TPTR_TEST);
  ASSERT_NE(hptr, NULLHANDLE);
  // Every size that exists is loaded; the one that fits is picked when shown.
  EXPECT_EQ(pm::PointerIcon(hptr).availableSizes(), (QList<QSize>{QSize(16, 16), QSize(32, 32)}));
  // A size asked for stretches the picture.
  HBITMAP hbm = GpiLoadBitmap(NULLHANDLE, NULLHANDLE, TBMP_TEST, 64, 48);
  EXPECT_EQ(pm::BitmapImage(hbm).size(), QSize(64, 48));
  EXPECT_TRUE(GpiDeleteBitmap(hbm));
  // The first delete ended the handle, so a second one must report failure.
  EXPECT_FALSE(GpiDeleteBitmap(hbm));
}

// What the program registered at start, put back however the test ends.
struct Registered {
  // A failed ASSERT returns from the test body, and a destructor still runs then. The values must
  // match those main registers, or later tests would miss their templates and pictures.
  ~Registered() {
    PmSetTemplates(TestFindDialog);
    PmSetPicturePrefix(":/korvel");
  }
};

const DLGITEM kOneText[] = {{WC_STATIC, "only", 1, 2, 2, 40, 8, WS_VISIBLE | SS_TEXT, nullptr, 0}};
const DLGTEMPLATE kOther = {4242,      "other",      10,      10, 60,       30,
                            FS_BORDER, FCF_TITLEBAR, nullptr, 0,  kOneText, 1};
const DLGTEMPLATE* OtherFindDialog(ULONG id) {
  return id == 4242 ? &kOther : nullptr;
}

// The layer knows no template or picture of its own: it asks what the program registered.
TEST(Window, TemplatesAndPicturesComeFromWhatTheProgramRegistered) {
  Registered restore;
  PmSetTemplates(OtherFindDialog);
  // TestFindDialog knows this id but OtherFindDialog does not, so a null handle proves that the
  // new finder replaced the old one.
  EXPECT_EQ(WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, RecordDlgProc, NULLHANDLE, TDLG_MAIN, nullptr),
            NULLHANDLE);
  HWND h = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, RecordDlgProc, NULLHANDLE, 4242, nullptr);
  ASSERT_NE(h, NULLHANDLE);
  char sz[16];
  EXPECT_EQ(WinQueryDlgItemText(h, 1, sizeof sz, sz), 4u);
  EXPECT_STREQ(sz, "only");
  WinDestroyWindow(h);
  PmSetTemplates(nullptr);
  // Without a finder even 4242, which loaded a moment ago, is gone. WinDlgBox reports this as
  // DID_ERROR, where WinLoadDlg returns a null handle.
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, RecordDlgProc, NULLHANDLE, 4242, nullptr),
            ULONG(DID_ERROR));

  // Another prefix holds none of the test pictures; no prefix means no pictures at all.
  for (PCSZ prefix : {":/elsewhere", ""}) {
    SCOPED_TRACE(prefix);
    PmSetPicturePrefix(prefix);
    EXPECT_EQ(GpiLoadBitmap(NULLHANDLE, NULLHANDLE, TBMP_TEST, 0, 0), NULLHANDLE);
    EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, NULLHANDLE, TPTR_TEST), NULLHANDLE);
  }
  PmSetPicturePrefix(":/korvel");
  // The same id loads again once the prefix is back, so the earlier failures came from the prefix
  // and were not remembered.
  HBITMAP hbm = GpiLoadBitmap(NULLHANDLE, NULLHANDLE, TBMP_TEST, 0, 0);
  EXPECT_NE(hbm, NULLHANDLE);
  GpiDeleteBitmap(hbm);
}

TEST(Window, WaitPointerLastsUntilTheMouseMoves) {
  HPOINTER wait = WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE);
  ASSERT_TRUE(wait);
  EXPECT_TRUE(WinSetPointer(HWND_DESKTOP, wait));
  EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), wait);
  ASSERT_TRUE(QApplication::overrideCursor());
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  // A plain Qt widget with no window handle of the layer, so the move has to be noticed for the
  // whole application and not by one of the layer's own windows.
  QWidget w;
  QApplication::sendEvent(&w, &move);
  EXPECT_FALSE(QApplication::overrideCursor());
  EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), NULLHANDLE);
}

TEST(Window, BeepGoesToTheHook) {
  // Static because the hook is a lambda without captures, which cannot reach a local variable of
  // the test.
  static std::vector<std::pair<ULONG, ULONG>> beeps;
  PmTestSetBeepHook([](ULONG f, ULONG d) { beeps.push_back({f, d}); });
  DosBeep(900, 50);
  PmTestSetBeepHook(nullptr);
  EXPECT_EQ(beeps, (std::vector<std::pair<ULONG, ULONG>>{{900, 50}}));
}

TEST(Window, QuitPostedInsideADialogLoopReachesTheProgramLoop) {
  PmTestSetDialogHook([](HWND h, ULONG) {
    // The dialog is dismissed before the quit is posted, so its result must stay 105 and not turn
    // into DID_CANCEL.
    WinDismissDlg(h, 105);
    WinPostMsg(NULLHANDLE, WM_QUIT, MPVOID, MPVOID);
    PmTestProcessEvents(5);  // the dialog's loop may read it: it is kept
  });
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, RecordDlgProc, NULLHANDLE, TDLG_CHILD, nullptr),
            105u);
  PmTestSetDialogHook(nullptr);
  QMSG q;
  EXPECT_FALSE(WinGetMsg(1, &q, NULLHANDLE, 0, 0));
  EXPECT_EQ(q.msg, ULONG(WM_QUIT));
  // A quit while dialogs still run ends them all, innermost and outer.
  static ULONG inner;
  // The hook runs for both dialogs. The one for TDLG_MAIN opens TDLG_CHILD from within, whose hook
  // posts the quit. Neither calls WinDismissDlg, so both DID_CANCEL results come from the quit
  // alone, the inner returning first.
  PmTestSetDialogHook([](HWND, ULONG id) {
    if (id == TDLG_MAIN) {
      inner = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, RecordDlgProc, NULLHANDLE, TDLG_CHILD, nullptr);
    } else {
      WinPostMsg(NULLHANDLE, WM_QUIT, MPVOID, MPVOID);
      PmTestProcessEvents(5);
    }
  });
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, RecordDlgProc, NULLHANDLE, TDLG_MAIN, nullptr),
            ULONG(DID_CANCEL));
  EXPECT_EQ(inner, ULONG(DID_CANCEL));
  PmTestSetDialogHook(nullptr);
  // The quit outlives both dialogs and must be taken here, or the next message loop would end at
  // once. Taking it consumes it, as the last two checks show: one post gives TRUE once, then
  // FALSE.
  EXPECT_TRUE(PmTestTakeQuit());
  WinPostMsg(NULLHANDLE, WM_QUIT, MPVOID, MPVOID);
  EXPECT_TRUE(PmTestTakeQuit());
  EXPECT_FALSE(PmTestTakeQuit());
}

// Readable UTF-8 passes unchanged, while each byte of a malformed sequence, control character or
// invisible formatting mark becomes four characters, such as \xFF. Text can therefore grow
// fourfold, which the 128-byte buffer covers for these cases.
TEST(Text, DisplayFormShowsEveryByte) {
  struct Case {
    const char* bytes;
    const char* shown;
  } cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff"
       "b",
       "a\\xFFb"},
      {"\xc0\xaf", "\\xC0\\xAF"},           // overlong
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // surrogate
      {"\xe2\x82", "\\xE2\\x82"},           // cut short
      {"tab\there", "tab\\x09here"},
      {"line\nbreak", "line\\x0Abreak"},
      {"\x7f", "\\x7F"},
      {"evil\xe2\x80\xaetxt.exe", "evil\\xE2\\x80\\xAEtxt.exe"},  // reordering mark
      {"nel\xc2\x85"
       "csi\xc2\x9b",
       "nel\\xC2\\x85csi\\xC2\\x9B"},                                          // C1 controls
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\xE2\\x80\\xA8ps\\xE2\\x80\\xA9"},  // line breaks
      {"lri\xe2\x81\xa6x\xe2\x81\xa9", "lri\\xE2\\x81\\xA6x\\xE2\\x81\\xA9"},  // isolate
      {"\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char buf[128];
    PmDisplayText(c.bytes, buf, sizeof buf);
    EXPECT_STREQ(buf, c.shown) << c.bytes;
  }
  char small[6];
  // Six bytes leave five for text beside the terminating null. The letters a and b and the first
  // two-byte character take four, and the second would need two where one is left, so it is
  // dropped whole.
  PmDisplayText("ab\xc3\xa9\xc3\xa9", small, sizeof small);
  EXPECT_STREQ(small, "ab\xc3\xa9");  // never half a character
}

// Start-up without a display: one line on standard error that names the program, and
// the program's own start-up ends with exit code 66 without a crash; also in a Wayland
// session without an X display, where Qt would otherwise pick a plugin of its own.
TEST(Startup, NoDisplayFailsCleanly) {
  // The environment to set and to remove for each child. The second case must remove
  // QT_QPA_PLATFORM because main has set it to offscreen in this process, and a child inheriting
  // it would start without needing a display.
  struct Case {
    std::vector<std::string> env, unset;
    const char* line;
  } cases[] = {
      {{"QT_QPA_PLATFORM=xcb", "DISPLAY=:99999"},
       {},
       "korvel: cannot open the display \":99999\"\n"},
      {{"WAYLAND_DISPLAY=wayland-0", "XDG_SESSION_TYPE=wayland"},
       {"DISPLAY", "QT_QPA_PLATFORM"},
       "korvel: cannot open the display \"\"\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> env = c.env;
    // Makes main in the child branch into NoDisplayChild before it would choose the offscreen
    // platform or run any tests.
    env.push_back("KORVEL_PM_CHILD=nodisplay");
    korvel_test::ChildRun run = korvel_test::RunSelf({"/proc/self/exe"}, env, c.unset);
    ASSERT_NE(run.status, -1) << "the child did not start";
    int status = run.status;
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    // NoDisplayChild returns 66 only after its earlier checks passed. Codes 1 to 4 tell which of
    // those calls did not fail as expected.
    EXPECT_EQ(WEXITSTATUS(status), 66) << c.line;
    // The whole output is compared, so an additional message from Qt would fail the test too.
    EXPECT_EQ(run.out, c.line);
  }
}

}  // namespace
