// The container: records, emphasis, notifications and the two-pane details view.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDate>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QLocale>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QTime>
#include <QToolTip>
#include <cstddef>
#include <functional>
#include <string>

#include "tests/pm/fixture.h"

namespace {

// The core has to be the first member, because the tests cast freely between the container's
// PRECORDCORE and a pointer to the whole record. The members after it live in the extra bytes
// asked for with CM_ALLOCRECORD.
struct DriveRec {
  MINIRECORDCORE core;
  PSZ pszRoot;
  ULONG ulDrive;
};

// Detail columns find their data through offsetof into this struct, so the offsets count from the
// start of the record, core included. The two PSZ members are bare pointers, and the text behind
// them must live as long as the container shows it.
struct FileRec {
  MINIRECORDCORE core;
  uint64_t cbFile;
  CDATE date;
  CTIME time;
  PSZ pszName;
  PSZ pszPath;
};

// Holds one dialog and its container at a time. Load has to run before Send, Drives or Selected,
// since they work on the handle it stores in cnr.
class ContainerTest : public ::testing::Test {
 protected:
  // The message log and the behaviour switches are globals, so without this reset one test would
  // see what an earlier one left.
  void SetUp() override {
    g_msgs.clear();
    g_behave = {};
  }
  // Tests that loop destroy their dialog themselves and leave the old handle in hwnd; the pm::Find
  // check keeps such a handle from being destroyed a second time.
  void TearDown() override {
    if (hwnd && pm::Find(hwnd)) WinDestroyWindow(hwnd);
    PmTestProcessEvents(1);
  }
  // Overwrites both handles, so a test that loads again must destroy the previous dialog first, as
  // TearDown knows just the last one. The container's id follows from the dialog's id: TDLG_MAIN
  // has TID_CNR, TDLG_DRIVES has TID_DRIVES, and any other id is taken to have TID_DETAILS.
  HWND Load(ULONG id) {
    hwnd = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, RecordDlgProc, NULLHANDLE, id, nullptr);
    cnr = WinWindowFromID(hwnd, id == TDLG_MAIN     ? TID_CNR
                                : id == TDLG_DRIVES ? TID_DRIVES
                                                    : TID_DETAILS);
    return hwnd;
  }
  MRESULT Send(ULONG msg, MPARAM mp1, MPARAM mp2) { return WinSendMsg(cnr, msg, mp1, mp2); }
  // Fills the icon container with n drive records and returns them in chain order.
  std::vector<DriveRec*> Drives(int n) {
    // Static because the records store pointers into this array and are still drawn after the
    // function has returned. The longest text, "Drive C" with its terminator, takes 8 of the 12
    // bytes.
    static char texts[26][2][12];
    CNRINFO ci{};
    ci.cb = sizeof ci;
    ci.pszCnrTitle = const_cast<PSZ>("Available\nDrives");
    ci.flWindowAttr = CV_ICON | CA_CONTAINERTITLE | CA_TITLESEPARATOR;
    Send(CM_SETCNRINFO, MPFROMP(&ci), MPFROMLONG(CMA_CNRTITLE | CMA_FLWINDOWATTR));
    // CM_ALLOCRECORD takes the number of bytes beyond the core, not the size of the whole record.
    auto* first = static_cast<DriveRec*>(PVOIDFROMMR(Send(
        CM_ALLOCRECORD, MPFROMLONG(sizeof(DriveRec) - sizeof(MINIRECORDCORE)), MPFROMLONG(n))));
    std::vector<DriveRec*> recs;
    HPOINTER icon = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, TPTR_TEST);
    int k = 0;
    // The container returns the new records as a chain linked through preccNextRecord. The first
    // one, with k = 0, becomes "Drive C" with root "C:\" and drive number 3; the next becomes
    // "Drive D" with number 4.
    for (auto* r = first; r; r = reinterpret_cast<DriveRec*>(r->core.preccNextRecord), ++k) {
      snprintf(texts[k][0], 12, "Drive %c", 'C' + k);
      snprintf(texts[k][1], 12, "%c:\\", 'C' + k);
      r->core.pszIcon = texts[k][0];
      r->core.hptrIcon = icon;
      r->pszRoot = texts[k][1];
      r->ulDrive = ULONG(3 + k);
      recs.push_back(r);
    }
    // pRecordOrder holds either a record or a position constant cast to a pointer; CMA_FIRST puts
    // the chain before the rows there are. One message inserts all n records by following the
    // links from the first.
    RECORDINSERT ri{sizeof ri, reinterpret_cast<PRECORDCORE>(CMA_FIRST), nullptr, TRUE, CMA_BOTTOM,
                    ULONG(n)};
    EXPECT_EQ(LONGFROMMR(Send(CM_INSERTRECORD, MPFROMP(first), MPFROMP(&ri))), ULONG(n));
    return recs;
  }
  // CMA_FIRST in place of a record starts the search at the top. The result is null when no record
  // is selected.
  PRECORDCORE Selected() {
    return static_cast<PRECORDCORE>(
        PVOIDFROMMR(Send(CM_QUERYRECORDEMPHASIS, MPFROMP(reinterpret_cast<PVOID>(CMA_FIRST)),
                         MPFROMSHORT(CRA_SELECTED))));
  }
  std::vector<Msg> Notes(USHORT code) {
    std::vector<Msg> r;
    for (const Msg& m : g_msgs)
      if (m.msg == WM_CONTROL && SHORT1FROMMP(m.mp1) == WinQueryWindowUShortId(cnr) &&
          SHORT2FROMMP(m.mp1) == code)
        r.push_back(m);
    return r;
  }
  HWND hwnd = NULLHANDLE, cnr = NULLHANDLE;
};

TEST_F(ContainerTest, AllocatedChainIsZeroFilledWithSizes) {
  ASSERT_TRUE(Load(TDLG_MAIN));
  // With 8-byte pointers and a 4-byte ULONG this asks for 12 extra bytes, which is no multiple of
  // 8. The alignment check below therefore holds only if the container rounds up the distance from
  // one record to the next.
  auto* first = static_cast<DriveRec*>(
      PVOIDFROMMR(Send(CM_ALLOCRECORD, MPFROMLONG(sizeof(PSZ) + sizeof(ULONG)), MPFROMLONG(3))));
  int n = 0;
  for (auto* r = first; r; r = reinterpret_cast<DriveRec*>(r->core.preccNextRecord), ++n) {
    // cb gives the size of the core alone; the extra bytes are not counted in it.
    EXPECT_EQ(r->core.cb, sizeof(MINIRECORDCORE));
    EXPECT_EQ(r->pszRoot, nullptr);
    EXPECT_EQ(r->ulDrive, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % alignof(void*), 0u);
  }
  EXPECT_EQ(n, 3);
  // Asking for zero records yields null, not an empty chain.
  EXPECT_EQ(Send(CM_ALLOCRECORD, MPFROMLONG(8), MPFROMLONG(0)), MRESULT(nullptr));
}

TEST_F(ContainerTest, FirstRecordIsSelectedAfterInsertAndEmphasisMoves) {
  ASSERT_TRUE(Load(TDLG_MAIN));
  auto recs = Drives(3);
  // Drives sets no emphasis itself, so this selection comes from the insert. It must show both in
  // the answer to the query and in the record's own attribute bits.
  EXPECT_EQ(Selected(), &recs[0]->core);
  EXPECT_TRUE(recs[0]->core.flRecordAttr & CRA_SELECTED);
  // The first short says set or clear, the second is the mask of bits to change. Selection is
  // single: giving it to the third record takes it from the first without a separate message.
  Send(CM_SETRECORDEMPHASIS, MPFROMP(recs[2]), MPFROM2SHORT(TRUE, CRA_SELECTED | CRA_CURSORED));
  EXPECT_EQ(Selected(), &recs[2]->core);
  EXPECT_FALSE(recs[0]->core.flRecordAttr & CRA_SELECTED);
  EXPECT_TRUE(recs[2]->core.flRecordAttr & CRA_CURSORED);
  // Nothing selected after the selected one.
  EXPECT_EQ(Send(CM_QUERYRECORDEMPHASIS, MPFROMP(recs[2]), MPFROMSHORT(CRA_SELECTED)),
            MRESULT(nullptr));
  // A click selects as well.
  PmTestCnrSelect(cnr, &recs[1]->core);
  EXPECT_EQ(Selected(), &recs[1]->core);
  // Shown as the icon view with captions and the two-line title.
  EXPECT_EQ(PmTestCnrRowCount(cnr), 3u);
  char buf[64];
  // Row 1 is the second record, k = 1 in Drives, hence 'C' + 1 = 'D'.
  ASSERT_TRUE(PmTestCnrCellText(cnr, 1, 0, buf, sizeof buf));
  EXPECT_STREQ(buf, "Drive D");
  ASSERT_TRUE(PmTestCnrTitle(cnr, buf, sizeof buf));
  EXPECT_STREQ(buf, "Available\nDrives");
}

TEST_F(ContainerTest, QueryRecordWalksTheOrder) {
  ASSERT_TRUE(Load(TDLG_MAIN));
  auto recs = Drives(4);
  // CMA_FIRST and CMA_LAST need no starting record and get null; CMA_NEXT and CMA_PREV step from
  // the record given. Stepping past the last record gives null.
  auto q = [&](PVOID rec, USHORT cmd) {
    return PVOIDFROMMR(Send(CM_QUERYRECORD, MPFROMP(rec), MPFROM2SHORT(cmd, CMA_ZORDER)));
  };
  EXPECT_EQ(q(nullptr, CMA_FIRST), recs[0]);
  EXPECT_EQ(q(nullptr, CMA_LAST), recs[3]);
  EXPECT_EQ(q(recs[1], CMA_NEXT), recs[2]);
  EXPECT_EQ(q(recs[3], CMA_NEXT), nullptr);
  EXPECT_EQ(q(recs[1], CMA_PREV), recs[0]);
}

TEST_F(ContainerTest, InsertInTwoBatchesKeepsChainOrder) {
  ASSERT_TRUE(Load(TDLG_DETAIL));
  auto* first =
      static_cast<PRECORDCORE>(PVOIDFROMMR(Send(CM_ALLOCRECORD, MPFROMLONG(8), MPFROMLONG(25))));
  std::vector<PRECORDCORE> chain;
  for (PRECORDCORE r = first; r; r = r->preccNextRecord) chain.push_back(r);
  RECORDINSERT ri{sizeof ri, reinterpret_cast<PRECORDCORE>(CMA_FIRST), nullptr, TRUE, CMA_BOTTOM,
                  20};
  EXPECT_EQ(LONGFROMMR(Send(CM_INSERTRECORD, MPFROMP(first), MPFROMP(&ri))), 20u);
  auto* last = static_cast<PRECORDCORE>(
      PVOIDFROMMR(Send(CM_QUERYRECORD, MPVOID, MPFROM2SHORT(CMA_LAST, CMA_ZORDER))));
  EXPECT_EQ(last, chain[19]);
  ri.pRecordOrder = reinterpret_cast<PRECORDCORE>(CMA_END);
  ri.cRecordsInsert = 5;
  EXPECT_EQ(LONGFROMMR(Send(CM_INSERTRECORD, MPFROMP(last->preccNextRecord), MPFROMP(&ri))), 25u);
  for (ULONG i = 0; i < 25; ++i) EXPECT_EQ(PmTestCnrRecordAt(cnr, i), chain[i]) << i;
  // A record that is in already, or one that the container did not hand out, is refused.
  ri.cRecordsInsert = 1;
  EXPECT_EQ(Send(CM_INSERTRECORD, MPFROMP(chain[3]), MPFROMP(&ri)), MRESULT(nullptr));
  MINIRECORDCORE foreign{};
  EXPECT_EQ(Send(CM_INSERTRECORD, MPFROMP(&foreign), MPFROMP(&ri)), MRESULT(nullptr));
  // A count beyond the chain's end (or beyond every record there is) inserts the chain.
  ri.cRecordsInsert = 0xFFFFFFFFu;
  auto* more =
      static_cast<PRECORDCORE>(PVOIDFROMMR(Send(CM_ALLOCRECORD, MPFROMLONG(8), MPFROMLONG(3))));
  EXPECT_EQ(LONGFROMMR(Send(CM_INSERTRECORD, MPFROMP(more), MPFROMP(&ri))), 28u);
}

// A chain that is refused part of the way leaves every record of it as it was: out of
// the container, with its own emphasis bits, and insertable afterwards.
TEST_F(ContainerTest, RefusedChainChangesNothing) {
  ASSERT_TRUE(Load(TDLG_DETAIL));
  auto* first =
      static_cast<PRECORDCORE>(PVOIDFROMMR(Send(CM_ALLOCRECORD, MPFROMLONG(8), MPFROMLONG(6))));
  std::vector<PRECORDCORE> r;
  for (PRECORDCORE p = first; p; p = p->preccNextRecord) r.push_back(p);
  // The chain has six records but the count is 1, so just r[0] goes in and the others stay free
  // for the cases below.
  RECORDINSERT ri{sizeof ri, reinterpret_cast<PRECORDCORE>(CMA_END), nullptr, TRUE, CMA_BOTTOM, 1};
  ASSERT_EQ(LONGFROMMR(Send(CM_INSERTRECORD, MPFROMP(r[0]), MPFROMP(&ri))), 1u);
  // The two records get different bits, so emphasis that is cleared, added or swapped during a
  // refused insert shows up in the checks.
  r[1]->flRecordAttr = CRA_SELECTED;
  r[2]->flRecordAttr = CRA_CURSORED;
  MINIRECORDCORE foreign{};
  // Each case starts with two records that could be inserted and fails at the third link, so the
  // container has to notice the bad record before it changes anything, or undo what it did. The
  // second case is a loop: r[1], r[2], r[1] again.
  struct {
    const char* what;
    PRECORDCORE after2;  // what the chain 1, 2 runs into
  } cases[] = {
      {"runs into a record that is in", r[0]},
      {"names a record twice", r[1]},
      {"runs into a foreign record", &foreign},
  };
  for (const auto& c : cases) {
    // Both links are set again in each round, because every case bends the second one to a
    // different target.
    r[1]->preccNextRecord = r[2];
    r[2]->preccNextRecord = c.after2;
    ri.cRecordsInsert = 3;
    EXPECT_EQ(Send(CM_INSERTRECORD, MPFROMP(r[1]), MPFROMP(&ri)), MRESULT(nullptr)) << c.what;
    // The one row is r[0]; neither of the two good records before the bad one may have gone in.
    EXPECT_EQ(PmTestCnrRowCount(cnr), 1u) << c.what;
    EXPECT_EQ(r[1]->flRecordAttr, ULONG(CRA_SELECTED)) << c.what;
    EXPECT_EQ(r[2]->flRecordAttr, ULONG(CRA_CURSORED)) << c.what;
  }
  r[1]->preccNextRecord = r[2];
  r[2]->preccNextRecord = r[3];
  // r[2] now leads to r[3], but a count of 2 stops before it. With r[0] already in, the container
  // then holds 3 records.
  ri.cRecordsInsert = 2;
  EXPECT_EQ(LONGFROMMR(Send(CM_INSERTRECORD, MPFROMP(r[1]), MPFROMP(&ri))), 3u);
  EXPECT_EQ(PmTestCnrRecordAt(cnr, 2), r[2]);
}

// Many records at once, before or after the rows there are: the selected and cursored
// record and the rows in view stay what they were.
TEST_F(ContainerTest, ManyRecordsAtOnceKeepSelectionCursorAndScroll) {
  for (bool fBefore : {true, false}) {
    ASSERT_TRUE(Load(TDLG_DETAIL));
    CNRINFO ci{};
    ci.cb = sizeof ci;
    ci.flWindowAttr = CV_DETAIL;
    Send(CM_SETCNRINFO, MPFROMP(&ci), MPFROMLONG(CMA_FLWINDOWATTR));
    auto alloc = [&](ULONG n) {
      return static_cast<PRECORDCORE>(
          PVOIDFROMMR(Send(CM_ALLOCRECORD, MPFROMLONG(8), MPFROMLONG(n))));
    };
    const ULONG nOld = 40, nNew = 20000;
    PRECORDCORE old = alloc(nOld);
    RECORDINSERT ri{sizeof ri, reinterpret_cast<PRECORDCORE>(CMA_END), nullptr, TRUE, CMA_BOTTOM,
                    nOld};
    ASSERT_EQ(LONGFROMMR(Send(CM_INSERTRECORD, MPFROMP(old), MPFROMP(&ri))), nOld);
    // Row 7 and not row 0, since the first record is selected by the insert itself and would prove
    // nothing about the emphasis set here.
    PRECORDCORE chosen = PmTestCnrRecordAt(cnr, 7);
    Send(CM_SETRECORDEMPHASIS, MPFROMP(chosen), MPFROM2SHORT(TRUE, CRA_SELECTED | CRA_CURSORED));
    WinShowWindow(hwnd, TRUE);
    PmTestProcessEvents(20);
    QAbstractItemView* v = pm::CnrView(pm::Find(cnr), false);
    v->verticalScrollBar()->setValue(5);
    // A Qt scroll bar clamps what it is given to its range. If the 40 rows did not overflow the
    // view the value would be below 5, and the later check would mean nothing.
    ASSERT_EQ(v->verticalScrollBar()->value(), 5) << fBefore;

    // Only the position and the count change; the other members of ri serve both inserts.
    ri.pRecordOrder = reinterpret_cast<PRECORDCORE>(fBefore ? CMA_FIRST : CMA_END);
    ri.cRecordsInsert = nNew;
    PRECORDCORE added = alloc(nNew);
    ASSERT_EQ(LONGFROMMR(Send(CM_INSERTRECORD, MPFROMP(added), MPFROMP(&ri))), nOld + nNew);
    PmTestProcessEvents(20);
    // With the new rows in front the chosen record moves from row 7 to row 20000 + 7 = 20007; with
    // them behind it stays at 7. The first added record is then at row 0 or at row 40.
    int row = fBefore ? int(nNew) + 7 : 7;
    EXPECT_EQ(PmTestCnrRecordAt(cnr, ULONG(row)), chosen) << fBefore;
    EXPECT_EQ(PmTestCnrRecordAt(cnr, fBefore ? 0 : nOld), added) << fBefore;
    EXPECT_EQ(Selected(), chosen) << fBefore;
    // The view's own current index and selection are checked besides the container's answer, since
    // Qt keeps them separately and both have to follow the record to its new row.
    EXPECT_EQ(v->currentIndex().row(), row) << fBefore;
    QModelIndexList sel = v->selectionModel()->selectedRows();
    ASSERT_EQ(sel.size(), 1) << fBefore;
    EXPECT_EQ(sel[0].row(), row) << fBefore;
    // What is compared is the scroll bar's value, which stays 5 whichever side the new rows go in.
    EXPECT_EQ(v->verticalScrollBar()->value(), 5) << fBefore;
    // The next round's Load overwrites hwnd, so this dialog has to go now.
    WinDestroyWindow(hwnd);
    PmTestProcessEvents(1);
  }
}

// A block of records too large for the heap: zero filled, chained in order, inserted
// whole, freed record by record and then all at once.
TEST_F(ContainerTest, LargeBlockIsChainedInsertedAndFreed) {
  ASSERT_TRUE(Load(TDLG_DETAIL));
  const ULONG n = 70000, extra = 80;  // about 10 MB
  auto* first =
      static_cast<PRECORDCORE>(PVOIDFROMMR(Send(CM_ALLOCRECORD, MPFROMLONG(extra), MPFROMLONG(n))));
  ASSERT_NE(first, nullptr);
  ULONG k = 0;
  bool zero = true;
  PRECORDCORE prev = nullptr;
  // prev trails one step behind and is left on the last record when the loop ends; the row check
  // and the removal below use it.
  for (PRECORDCORE p = first; p; prev = p, p = p->preccNextRecord, ++k) {
    EXPECT_EQ(p->cb, sizeof(MINIRECORDCORE));
    // Rising addresses show that the chain follows the layout of the block. The distance between
    // records is not fixed here, so padding is allowed.
    if (prev) {
      EXPECT_GT(reinterpret_cast<uintptr_t>(p), reinterpret_cast<uintptr_t>(prev));
    }
    // One step past the core is where the extra bytes begin.
    auto* b = reinterpret_cast<const unsigned char*>(p + 1);
    // The 70000 * 80 = 5600000 bytes are gathered into one flag, which spares a test assertion for
    // each of them.
    for (ULONG i = 0; i < extra; ++i) zero = zero && b[i] == 0;
  }
  EXPECT_EQ(k, n);
  EXPECT_TRUE(zero);
  RECORDINSERT ri{sizeof ri, reinterpret_cast<PRECORDCORE>(CMA_FIRST), nullptr, TRUE, CMA_BOTTOM,
                  n};
  ASSERT_EQ(LONGFROMMR(Send(CM_INSERTRECORD, MPFROMP(first), MPFROMP(&ri))), n);
  EXPECT_EQ(PmTestCnrRecordAt(cnr, n - 1), prev);
  // Freeing the first and the last record of the block must leave the 69998 between them valid,
  // although all of them came from one allocation.
  PRECORDCORE some[] = {first, prev};
  EXPECT_EQ(LONGFROMMR(Send(CM_REMOVERECORD, MPFROMP(some), MPFROM2SHORT(2, CMA_FREE))), n - 2);
  // No array and a count of 0 stands for all records; the answer 0 is the number left.
  EXPECT_EQ(LONGFROMMR(Send(CM_REMOVERECORD, MPVOID, MPFROM2SHORT(0, CMA_FREE))), 0u);
}

TEST_F(ContainerTest, RemoveRecordFreesAndLeavesNoSelection) {
  ASSERT_TRUE(Load(TDLG_MAIN));
  auto recs = Drives(4);
  // Removing a record that is not selected keeps the selection where it is.
  PRECORDCORE other[] = {&recs[3]->core};
  Send(CM_REMOVERECORD, MPFROMP(other), MPFROM2SHORT(1, CMA_FREE));
  EXPECT_EQ(Selected(), &recs[0]->core);
  Send(CM_SETRECORDEMPHASIS, MPFROMP(recs[1]), MPFROM2SHORT(TRUE, CRA_SELECTED));
  PRECORDCORE gone[] = {&recs[1]->core};
  EXPECT_EQ(LONGFROMMR(Send(CM_REMOVERECORD, MPFROMP(gone), MPFROM2SHORT(1, CMA_FREE))), 2u);
  EXPECT_EQ(PmTestCnrRowCount(cnr), 2u);
  EXPECT_EQ(PmTestCnrRecordAt(cnr, 0), &recs[0]->core);
  EXPECT_EQ(PmTestCnrRecordAt(cnr, 1), &recs[2]->core);
  EXPECT_EQ(PVOIDFROMMR(Send(CM_QUERYRECORD, MPFROMP(recs[0]), MPFROM2SHORT(CMA_NEXT, 0))),
            recs[2]);
  // No other record is selected or cursored in the removed one's place, in the layer or in
  // what the view shows.
  EXPECT_EQ(Selected(), nullptr);
  for (PRECORDCORE p : {&recs[0]->core, &recs[2]->core})
    EXPECT_EQ(p->flRecordAttr & (CRA_SELECTED | CRA_CURSORED), 0u);
  QAbstractItemView* v = pm::CnrView(pm::Find(cnr), false);
  EXPECT_FALSE(v->currentIndex().isValid());
  EXPECT_TRUE(v->selectionModel()->selectedIndexes().isEmpty());
  // Removing a record twice is an error and changes nothing.
  PRECORDCORE again[] = {&recs[0]->core};
  Send(CM_REMOVERECORD, MPFROMP(again), MPFROM2SHORT(1, 0));
  EXPECT_EQ(LONGFROMMR(Send(CM_REMOVERECORD, MPFROMP(again), MPFROM2SHORT(1, 0))), ULONG(-1));
  // A record named twice in one removal is freed once: the record beside it in its
  // block stays whole.
  PRECORDCORE twice[] = {&recs[0]->core, &recs[0]->core};
  RECORDINSERT ri{sizeof ri, reinterpret_cast<PRECORDCORE>(CMA_END), nullptr, TRUE, CMA_BOTTOM, 1};
  ASSERT_EQ(LONGFROMMR(Send(CM_INSERTRECORD, MPFROMP(recs[0]), MPFROMP(&ri))), 2u);
  EXPECT_EQ(LONGFROMMR(Send(CM_REMOVERECORD, MPFROMP(twice), MPFROM2SHORT(2, CMA_FREE))), 1u);
  EXPECT_EQ(CnrRowOf(pm::Find(cnr), &recs[2]->core), 0);
  PRECORDCORE last[] = {&recs[2]->core};
  EXPECT_EQ(LONGFROMMR(Send(CM_REMOVERECORD, MPFROMP(last), MPFROM2SHORT(1, CMA_FREE))), 0u);
  EXPECT_EQ(Send(CM_QUERYRECORD, MPVOID, MPFROM2SHORT(CMA_LAST, CMA_ZORDER)), MRESULT(nullptr));
  EXPECT_EQ(Selected(), nullptr);
}

// Keeps what the notifications carried while they were sent.
struct Seen {
  USHORT code;
  // Null when the action happened on empty space.
  PRECORDCORE rec;
  // TRUE when the Enter key caused CN_ENTER and FALSE for a double click. A drag has no such flag
  // and is stored with 0.
  ULONG fKey;
  HWND hwndCnr;
};
// Global because the window procedure is a plain function and cannot reach the fixture.
std::vector<Seen> g_seen;
// Stands in for RecordDlgProc where the data behind mp2 matters. The notification code in the high
// short of mp1 decides which struct mp2 points to, so it is tested before the cast. The members
// are copied, since the struct belongs to the sender and need not outlive the message. Other
// messages get the default dialog handling.
MRESULT EXPENTRY NoteProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CONTROL && SHORT2FROMMP(mp1) == CN_ENTER) {
    auto* ne = static_cast<NOTIFYRECORDENTER*>(PVOIDFROMMP(mp2));
    g_seen.push_back({CN_ENTER, ne->pRecord, ne->fKey, ne->hwndCnr});
    return 0;
  }
  if (msg == WM_CONTROL && SHORT2FROMMP(mp1) == CN_INITDRAG) {
    auto* di = static_cast<CNRDRAGINIT*>(PVOIDFROMMP(mp2));
    g_seen.push_back({CN_INITDRAG, di->pRecord, 0, di->hwndCnr});
    return 0;
  }
  return WinDefDlgProc(h, msg, mp1, mp2);
}

TEST_F(ContainerTest, NotificationsCarryTheRecordOrNull) {
  // Loaded directly, as Load would install RecordDlgProc. The handle still goes into the fixture's
  // hwnd, so TearDown destroys the dialog.
  hwnd = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, NoteProc, NULLHANDLE, TDLG_MAIN, nullptr);
  ASSERT_TRUE(hwnd);
  cnr = WinWindowFromID(hwnd, TID_CNR);
  auto recs = Drives(2);
  PmTestProcessEvents(20);
  // The second record, because the first is selected from the start and a notification that
  // carried the selection instead of the target would go unnoticed.
  PRECORDCORE r1 = &recs[1]->core;
  struct Case {
    const char* what;
    void (*act)(HWND, PRECORDCORE);
    PRECORDCORE rec;
    Seen want;
  } cases[] = {
      {"double click", PmTestCnrDoubleClick, r1, {CN_ENTER, r1, FALSE, cnr}},
      {"double click on empty space",
       PmTestCnrDoubleClick,
       nullptr,
       {CN_ENTER, nullptr, FALSE, cnr}},
      {"Enter", PmTestCnrEnter, r1, {CN_ENTER, r1, TRUE, cnr}},
      {"Enter on no record", PmTestCnrEnter, nullptr, {CN_ENTER, nullptr, TRUE, cnr}},
      {"drag", PmTestCnrDrag, r1, {CN_INITDRAG, r1, 0, cnr}},
      {"drag on empty space", PmTestCnrDrag, nullptr, {CN_INITDRAG, nullptr, 0, cnr}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_seen.clear();
    c.act(cnr, c.rec);
    PmTestProcessEvents(5);
    // Exactly one notification per action: a second one would mean it was reported twice. The test
    // stops here on an empty list, since the lines below read element 0.
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].code, c.want.code);
    EXPECT_EQ(g_seen[0].rec, c.want.rec);
    EXPECT_EQ(g_seen[0].fKey, c.want.fKey);
    EXPECT_EQ(g_seen[0].hwndCnr, c.want.hwndCnr);
  }
  // Enter in the container is the container's: the dialog's default button stays unpressed.
  EXPECT_TRUE(pm::Find(hwnd) && WinIsWindowVisible(hwnd));
}

TEST_F(ContainerTest, DetailsViewInTwoPanesWithFormattedColumns) {
  ASSERT_TRUE(Load(TDLG_DETAIL));
  SWP swp;
  WinQueryWindowPos(cnr, &swp);
  CNRINFO ci{};
  ci.cb = sizeof ci;
  ci.pszCnrTitle = const_cast<PSZ>("    KORVEL \nFile Search Results");
  ci.flWindowAttr = CV_DETAIL | CA_CONTAINERTITLE | CA_TITLESEPARATOR | CA_DETAILSVIEWTITLES;
  Send(CM_SETCNRINFO, MPFROMP(&ci), MPFROMLONG(CMA_CNRTITLE | CMA_FLWINDOWATTR));
  auto* f = static_cast<PFIELDINFO>(PVOIDFROMMR(Send(CM_ALLOCDETAILFIELDINFO, MPFROMSHORT(5), 0)));
  PFIELDINFO cols[5];
  int k = 0;
  for (PFIELDINFO p = f; p; p = p->pNextFieldInfo) cols[k++] = p;
  ASSERT_EQ(k, 5);
  // Each column pairs a data type with the offset of its member in FileRec; the container reads
  // the cell straight from the record at that offset.
  struct {
    PCSZ title;
    ULONG flData;
    size_t off;
  } defs[] = {{"File Name", CFA_STRING, offsetof(FileRec, pszName)},
              {"Path", CFA_STRING, offsetof(FileRec, pszPath)},
              {"Size In Bytes", CFA_ULONG, offsetof(FileRec, cbFile)},
              {"Date Created", CFA_DATE, offsetof(FileRec, date)},
              {"Time Created", CFA_TIME, offsetof(FileRec, time)}};
  for (int i = 0; i < 5; ++i) {
    cols[i]->pTitleData = const_cast<PSZ>(defs[i].title);
    cols[i]->flData = defs[i].flData | CFA_HORZSEPARATOR | CFA_SEPARATOR;
    // The first title is centred at the bottom. The others ask for both CFA_TOP and CFA_VCENTER,
    // and the header check below expects that to come out as vertically centred and left aligned.
    cols[i]->flTitle = i == 0 ? CFA_CENTER | CFA_BOTTOM : CFA_TOP | CFA_VCENTER;
    cols[i]->offStruct = ULONG(defs[i].off);
  }
  // Names the last column of the left pane, so columns 0 and 1 go left and 2 to 4 right. It is set
  // before the columns are inserted, so the container must accept a column it does not show yet.
  ci.pFieldInfoLast = cols[1];
  // The split lies at 35 percent of the container's width: a width of 600 gives 210.
  ci.xVertSplitbar = swp.cx * 35 / 100;
  // The mask tells which members of ci are to be taken over; a member set without its bit is not
  // asked for.
  Send(CM_SETCNRINFO, MPFROMP(&ci),
       MPFROMLONG(CMA_CNRTITLE | CMA_FLWINDOWATTR | CMA_PFIELDINFOLAST | CMA_XVERTSPLITBAR));
  FIELDINFOINSERT fii{sizeof fii, reinterpret_cast<PFIELDINFO>(CMA_END), TRUE, 5};
  EXPECT_EQ(LONGFROMMR(Send(CM_INSERTDETAILFIELDINFO, MPFROMP(f), MPFROMP(&fii))), 5u);

  const int n = 60;
  // Static since the records keep pointers to these names.
  static char names[n][24];
  // The byte 0xE4 followed by 'r' is not valid UTF-8. The expected cell text below has it written
  // out as the four characters \xE4, so the byte is neither dropped nor turned into another
  // letter.
  static char path[] = "C:\\music\\b\xe4r\\";
  auto* first = static_cast<FileRec*>(PVOIDFROMMR(
      Send(CM_ALLOCRECORD, MPFROMLONG(sizeof(FileRec) - sizeof(MINIRECORDCORE)), MPFROMLONG(n))));
  int i = 0;
  for (auto* r = first; r; r = reinterpret_cast<FileRec*>(r->core.preccNextRecord), ++i) {
    snprintf(names[i], sizeof names[i], "song%02d.mp3", i);
    r->pszName = names[i];
    r->pszPath = path;
    // Larger than 32 bits can hold, though the column type is CFA_ULONG. Row 7 must read
    // 5000000007; a read of the low 32 bits would show 705032711.
    r->cbFile = 5000000000ULL + uint64_t(i);
    r->date = {31, 12, 2024};
    r->time = {23, 59, 58, 0};
  }
  RECORDINSERT ri{sizeof ri, reinterpret_cast<PRECORDCORE>(CMA_FIRST), nullptr, TRUE, CMA_BOTTOM,
                  ULONG(n)};
  Send(CM_INSERTRECORD, MPFROMP(first), MPFROMP(&ri));
  // Set up while hidden, as a dialog does in WM_INITDLG; the split holds once shown.
  WinShowWindow(hwnd, TRUE);
  PmTestProcessEvents(30);

  char buf[128];
  ASSERT_TRUE(PmTestCnrTitle(cnr, buf, sizeof buf));
  EXPECT_STREQ(buf, "    KORVEL \nFile Search Results");
  // Row 7 is compared throughout. Date and time follow the system locale, so the expected text is
  // built with the same locale; the 't' removed from the long time format stands for the time
  // zone.
  struct Cell {
    int col;
    QString want;
  } cells[] = {
      {0, "song07.mp3"},
      {1, "C:\\music\\b\\xE4r\\"},
      {2, "5000000007"},
      {3, QLocale::system().toString(QDate(2024, 12, 31), QLocale::ShortFormat)},
      {4, QLocale::system().toString(
              QTime(23, 59, 58),
              QLocale::system().timeFormat(QLocale::LongFormat).remove('t').trimmed())},
  };
  for (const Cell& c : cells) {
    ASSERT_TRUE(PmTestCnrCellText(cnr, 7, ULONG(c.col), buf, sizeof buf));
    EXPECT_EQ(QString::fromUtf8(buf), c.want) << c.col;
  }
  // buf still holds the time cell from the last round of the loop. The minutes are looked for
  // literally, because the comparison above takes its format from the locale and would not show
  // that they are there.
  EXPECT_NE(QString::fromUtf8(buf).indexOf("59"), -1);
  // Two panes: File Name and Path on the left, the rest on the right.
  pm::Wnd* w = pm::Find(cnr);
  auto* left = qobject_cast<QTableView*>(pm::CnrView(w, false));
  auto* right = qobject_cast<QTableView*>(pm::CnrView(w, true));
  ASSERT_TRUE(left && right);
  for (int c = 0; c < 5; ++c) {
    // Both tables have the five columns, and each hides those that belong to the other pane.
    EXPECT_EQ(left->isColumnHidden(c), c > 1) << c;
    EXPECT_EQ(right->isColumnHidden(c), c <= 1) << c;
  }
  EXPECT_NEAR(left->width(), ci.xVertSplitbar, 8);
  // They scroll vertically together.
  right->verticalScrollBar()->setValue(right->verticalScrollBar()->maximum());
  // Without this check two panes that cannot scroll would pass the next one with 0 on both sides.
  EXPECT_GT(left->verticalScrollBar()->value(), 0);
  EXPECT_EQ(left->verticalScrollBar()->value(), right->verticalScrollBar()->value());
  // Equal scroll values do not by themselves prove equal rows, so the row at the top edge is
  // compared too.
  EXPECT_EQ(left->rowAt(0), right->rowAt(0));
  // Title and data alignments as the columns ask.
  QAbstractItemModel* m = left->model();
  EXPECT_EQ(m->headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
            int(Qt::AlignHCenter | Qt::AlignBottom));
  EXPECT_EQ(m->headerData(2, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
            int(Qt::AlignLeft | Qt::AlignVCenter));
  EXPECT_EQ(m->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Path");
  // One selection for both.
  EXPECT_EQ(left->selectionModel(), right->selectionModel());
  std::string shot = std::string(KORVEL_ARTIFACT_DIR) + "/pm_test_details.png";
  EXPECT_TRUE(PmTestGrab(hwnd, shot.c_str()));
}

// The results dialog's details view: five columns, name and path in the left pane; each
// record's size, date and time from set when given, else the row's number and one date.
void FillDetails(HWND cnr, const std::vector<std::string>& names, const std::string& path,
                 const std::function<void(FileRec*, size_t)>& set = nullptr) {
  auto send = [cnr](ULONG m, MPARAM a, MPARAM b) { return WinSendMsg(cnr, m, a, b); };
  SWP swp;
  WinQueryWindowPos(cnr, &swp);
  CNRINFO ci{};
  ci.cb = sizeof ci;
  ci.pszCnrTitle = const_cast<PSZ>("    KORVEL \nFile Search Results");
  ci.flWindowAttr = CV_DETAIL | CA_CONTAINERTITLE | CA_TITLESEPARATOR | CA_DETAILSVIEWTITLES;
  auto* f = static_cast<PFIELDINFO>(PVOIDFROMMR(send(CM_ALLOCDETAILFIELDINFO, MPFROMSHORT(5), 0)));
  const char* titles[] = {"File Name", "Path", "Size In Bytes", "Date Created", "Time Created"};
  ULONG kinds[] = {CFA_STRING, CFA_STRING, CFA_ULONG, CFA_DATE, CFA_TIME};
  size_t offs[] = {offsetof(FileRec, pszName), offsetof(FileRec, pszPath),
                   offsetof(FileRec, cbFile), offsetof(FileRec, date), offsetof(FileRec, time)};
  int k = 0;
  for (PFIELDINFO p = f; p; p = p->pNextFieldInfo, ++k) {
    p->pTitleData = const_cast<char*>(titles[k]);
    p->flData = kinds[k] | CFA_HORZSEPARATOR | CFA_SEPARATOR;
    p->flTitle = k == 0 ? CFA_CENTER | CFA_BOTTOM : CFA_TOP | CFA_VCENTER;
    p->offStruct = ULONG(offs[k]);
  }
  ci.pFieldInfoLast = f->pNextFieldInfo;
  ci.xVertSplitbar = swp.cx * 35 / 100;
  send(CM_SETCNRINFO, MPFROMP(&ci),
       MPFROMLONG(CMA_CNRTITLE | CMA_FLWINDOWATTR | CMA_PFIELDINFOLAST | CMA_XVERTSPLITBAR));
  FIELDINFOINSERT fii{sizeof fii, reinterpret_cast<PFIELDINFO>(CMA_END), TRUE, 5};
  send(CM_INSERTDETAILFIELDINFO, MPFROMP(f), MPFROMP(&fii));
  static std::vector<std::string> keep;
  keep = names;
  keep.push_back(path);
  auto* first = static_cast<FileRec*>(
      PVOIDFROMMR(send(CM_ALLOCRECORD, MPFROMLONG(sizeof(FileRec) - sizeof(MINIRECORDCORE)),
                       MPFROMLONG(names.size()))));
  size_t i = 0;
  for (auto* r = first; r; r = reinterpret_cast<FileRec*>(r->core.preccNextRecord), ++i) {
    r->pszName = keep[i].data();
    r->pszPath = keep.back().data();
    r->cbFile = i;
    r->date = {1, 2, 2025};
    r->time = {3, 4, 5, 0};
    if (set) set(r, i);
  }
  RECORDINSERT ri{sizeof ri,  reinterpret_cast<PRECORDCORE>(CMA_FIRST),
                  nullptr,    TRUE,
                  CMA_BOTTOM, ULONG(names.size())};
  send(CM_INSERTRECORD, MPFROMP(first), MPFROMP(&ri));
}

// How wide the heading of a section is drawn inside the header's first cx pixels: from
// its first to its last pixel of text (darker than the header's face).
int HeadingInk(QHeaderView* head, int section, int cx) {
  // From the whole window, as it is shown (a grab of the header alone misses a scroll).
  QWidget* top = head->window();
  QPoint at = head->viewport()->mapTo(top, QPoint(0, 0));
  QImage img = top->grab(QRect(at, head->viewport()->size())).toImage();
  int x0 = std::max(0, head->sectionViewportPosition(section));
  int x1 = std::min(
      {cx, img.width(), head->sectionViewportPosition(section) + head->sectionSize(section)});
  int first = -1, last = -1;
  for (int x = x0 + 2; x < x1 - 2; ++x)
    for (int y = 2; y < img.height() - 2; ++y)
      if (qGray(img.pixel(x, y)) < 100) {
        if (first < 0) first = x;
        last = x;
        break;
      }
  return first < 0 ? 0 : last - first + 1;
}

// The name pane keeps its text and its "File Name" heading in view: after End and Ctrl+End,
// and with a name of 255 bytes among short ones; a cut name or path has its whole text as
// tooltip, a whole one none.
TEST_F(ContainerTest, NamePaneKeepsTextAndHeadingInView) {
  std::string longName(251, 'n');
  longName += ".txt";
  std::string longPath = "C:\\" + std::string(300, 'p') + "\\";
  std::string markup = "<b>" + std::string(80, 'b') + "</b>&amp;<br>.txt";
  struct Case {
    const char* what;
    std::vector<int> keys;  // Qt key, | Qt::ControlModifier for Ctrl
    bool longOne;
  } cases[] = {
      {"End", {Qt::Key_End}, false},
      {"Ctrl+End", {int(Qt::Key_End) | int(Qt::ControlModifier)}, false},
      {"End, then Home", {Qt::Key_End, Qt::Key_Home}, false},
      {"a 255-byte name", {}, true},
      {"a 255-byte name and End", {Qt::Key_End}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Load(TDLG_DETAIL));
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("file" + std::to_string(i) + ".txt");
    if (c.longOne) names[3] = longName;
    if (c.longOne) names[5] = markup;
    FillDetails(cnr, names, longPath);
    WinShowWindow(hwnd, TRUE);
    PmTestProcessEvents(20);
    auto* left = qobject_cast<QTableView*>(pm::CnrView(pm::Find(cnr), false));
    ASSERT_TRUE(left);
    left->setFocus();
    for (int k : c.keys) {
      QTest::keyClick(left, Qt::Key(k & ~int(Qt::KeyboardModifierMask)),
                      Qt::KeyboardModifiers(k & int(Qt::KeyboardModifierMask)));
      PmTestProcessEvents(5);
    }
    QWidget* vp = left->viewport();
    QHeaderView* head = left->horizontalHeader();
    EXPECT_EQ(left->horizontalScrollBar()->value(), 0);
    // The heading of the name column is drawn whole in view, also with the pane scrolled
    // until just that much of the column is left; Path starts in view, or within a page
    // beside a long name.
    int ink = head->fontMetrics().horizontalAdvance("File Name");
    for (int scrolled : {0, std::max(0, head->sectionSize(0) - ink - 16)}) {
      SCOPED_TRACE(scrolled);
      left->horizontalScrollBar()->setValue(scrolled);
      PmTestProcessEvents(5);
      EXPECT_GE(HeadingInk(head, 0, vp->width()), ink - 4);
    }
    left->horizontalScrollBar()->setValue(0);
    EXPECT_LT(head->sectionViewportPosition(1), c.longOne ? 2 * vp->width() : vp->width() * 3 / 4);
    // The row the cursor is on shows its name in view.
    QModelIndex cur =
        left->currentIndex().isValid() ? left->currentIndex() : left->model()->index(0, 0);
    QRect cell = left->visualRect(left->model()->index(cur.row(), 0));
    EXPECT_TRUE(vp->rect().intersects(cell)) << cell.x() << "," << cell.y();
    if (!c.keys.empty() && c.keys.back() != Qt::Key_Home) {
      EXPECT_EQ(cur.row(), 39);
    }
    // Tooltips: the whole text of a cut cell only.
    auto tip = [&](int row, int col) {
      QModelIndex ix = left->model()->index(row, col);
      left->scrollTo(ix);
      QRect r = left->visualRect(ix);
      QHelpEvent he(QEvent::ToolTip, r.center(), vp->mapToGlobal(r.center()));
      // A tooltip goes a moment after it is told to: until it has, it would show the
      // next text or keep its old one.
      QToolTip::hideText();
      while (QToolTip::isVisible()) PmTestProcessEvents(10);
      QCoreApplication::sendEvent(vp, &he);
      if (!QToolTip::isVisible()) return QString();
      // Shown whole on the screen, in lines; the text as it reads, markup and all.
      for (QWidget* t : QApplication::topLevelWidgets()) {
        if (t->inherits("QTipLabel") && t->isVisible()) {
          EXPECT_TRUE(t->screen()->geometry().contains(t->frameGeometry()))
              << t->frameGeometry().width() << " wide";
        }
      }
      QTextDocument doc;
      doc.setHtml(QToolTip::text());
      return doc.toPlainText().remove(QChar::LineSeparator).remove('\n');
    };
    if (c.longOne && c.keys.empty()) {
      EXPECT_EQ(tip(0, 1), QString::fromStdString(longPath));
      EXPECT_EQ(tip(0, 0), QString());
      EXPECT_EQ(tip(3, 0), QString::fromStdString(longName));
      EXPECT_EQ(tip(5, 0), QString::fromStdString(markup));
    }
    QToolTip::hideText();
    WinDestroyWindow(hwnd);
  }
}

// Every column sized by its contents is as wide as its widest cell, wherever that row is
// among thousands: a long name, a large size, a month or an hour of wider text.
TEST_F(ContainerTest, ColumnsFitTheirWidestCellAnywhere) {
  const size_t n = 3000;
  struct Case {
    const char* what;
    size_t row;  // of the widest cell
    std::function<void(FileRec*, size_t, size_t)> set;
  } cases[] = {
      {"a long name late", 2500, nullptr},
      {"a long name first", 0, nullptr},
      {"a large size late", 2700,
       [](FileRec* r, size_t i, size_t at) { r->cbFile = i == at ? 98765432109876ULL : 7; }},
      {"every month and hour", n - 1,
       [](FileRec* r, size_t i, size_t) {
         r->date = {UCHAR(1 + i % 28), UCHAR(1 + i % 12), USHORT(1999 + i % 30)};
         r->time = {UCHAR(i % 24), UCHAR(i % 60), UCHAR(59 - i % 60), 0};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Load(TDLG_DETAIL));
    std::vector<std::string> names;
    for (size_t i = 0; i < n; ++i) names.push_back("f" + std::to_string(i % 10));
    names[c.row] = "a name of a few more letters than the others";
    FillDetails(cnr, names, "C:\\x\\", [&c](FileRec* r, size_t i) {
      if (c.set) c.set(r, i, c.row);
    });
    WinShowWindow(hwnd, TRUE);
    PmTestProcessEvents(20);
    pm::Wnd* w = pm::Find(cnr);
    auto* left = qobject_cast<QTableView*>(pm::CnrView(w, false));
    auto* right = qobject_cast<QTableView*>(pm::CnrView(w, true));
    ASSERT_TRUE(left && right);
    int margin = 2 * (left->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, left) + 1);
    for (int col = 0; col < 5; ++col) {
      QTableView* v = col <= 1 ? left : right;
      int widest = 0;
      for (int r = 0; r < int(n); ++r)
        widest = std::max(widest, v->fontMetrics().horizontalAdvance(
                                      v->model()->index(r, col).data().toString()));
      EXPECT_GE(v->columnWidth(col), widest + margin) << "column " << col;
    }
    WinDestroyWindow(hwnd);
  }
}

TEST_F(ContainerTest, ColoursComeAsBlueGreenRed) {
  ASSERT_TRUE(Load(TDLG_MAIN));
  Drives(2);
  RGB green = {0x42, 0xBF, 0x42};  // blue, green, red
  // The background above has equal blue and red parts and would look right even if they were
  // swapped. This colour tells them apart: it must arrive as red 5, green 10, blue 200.
  RGB border = {200, 10, 5};
  EXPECT_TRUE(WinSetPresParam(cnr, PP_BACKGROUNDCOLOR, 3, &green));
  EXPECT_TRUE(WinSetPresParam(cnr, PP_BORDERCOLOR, 3, &border));
  PmTestProcessEvents(20);
  QAbstractItemView* v = pm::CnrView(pm::Find(cnr), false);
  EXPECT_EQ(v->palette().color(QPalette::Base), QColor(66, 191, 66));
  QImage img = Q(cnr)->grab().toImage();
  // One pixel in from the left edge at half height lies on the border; the next point, near the
  // bottom in the middle, lies on the background below the icons.
  EXPECT_EQ(img.pixelColor(1, img.height() / 2), QColor(5, 10, 200));
  EXPECT_EQ(img.pixelColor(img.width() / 2, img.height() - 10), QColor(66, 191, 66));
  RGB red = {0, 0, 255};
  HWND ok = WinWindowFromID(hwnd, TID_OK);
  EXPECT_TRUE(WinSetPresParam(ok, PP_FOREGROUNDCOLOR, 3, &red));
  EXPECT_EQ(Q(ok)->palette().color(QPalette::ButtonText), QColor(255, 0, 0));
  // A colour is 3 bytes, and any other size given here has to be refused.
  EXPECT_FALSE(WinSetPresParam(ok, PP_FOREGROUNDCOLOR, 2, &red));
}

// In a container of the search dialog's size every caption shows whole and every cell
// lies inside the view across, for 1 to 8 drives (a scroll bar appears from 3); a row is
// in view whole or not at all, scrolled by its arrows, by pages or by its handle.
TEST_F(ContainerTest, IconCaptionsShowWhole) {
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(Load(TDLG_DRIVES));
    Drives(n);
    WinShowWindow(hwnd, TRUE);
    PmTestProcessEvents(20);
    QAbstractItemView* v = pm::CnrView(pm::Find(cnr), false);
    int margin = 2 * (v->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, v) + 1);
    for (int r = 0; r < n; ++r) {
      QModelIndex ix = v->model()->index(r, 0);
      QRect cell = v->visualRect(ix);
      EXPECT_GE(cell.width(), v->fontMetrics().horizontalAdvance(ix.data().toString()) + margin)
          << r;
      EXPECT_GE(cell.left(), 0);
      EXPECT_LE(cell.right(), v->viewport()->width());
    }
    QScrollBar* sb = v->verticalScrollBar();
    auto rowsWhole = [&](const char* after) {
      for (int r = 0; r < n; ++r) {
        QRect cell = v->visualRect(v->model()->index(r, 0));
        QRect vp = v->viewport()->rect();
        EXPECT_TRUE(vp.contains(cell) || !vp.intersects(cell))
            << "drive " << r << " after " << after << ": " << cell.top() << ".." << cell.bottom()
            << " in 0.." << vp.bottom();
      }
    };
    rowsWhole("opening");
    for (int i = 0; i < 4; ++i) {
      sb->triggerAction(QAbstractSlider::SliderSingleStepAdd);
      rowsWhole("a step down");
    }
    sb->triggerAction(QAbstractSlider::SliderPageStepSub);
    rowsWhole("a page up");
    sb->setValue(sb->maximum() / 3 + 7);  // the handle dragged anywhere
    rowsWhole("a drag");
    WinDestroyWindow(hwnd);
  }
}

// The container's background holds when the container is disabled.
TEST_F(ContainerTest, BackgroundHoldsWhenDisabled) {
  // A Qt palette keeps separate colours for disabled widgets, so a background set for the enabled
  // state alone would change in the second round.
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    ASSERT_TRUE(Load(TDLG_DRIVES));
    Drives(2);
    RGB green = {0x42, 0xBF, 0x42};
    WinSetPresParam(cnr, PP_BACKGROUNDCOLOR, 3, &green);
    WinEnableWindow(cnr, enabled);
    PmTestProcessEvents(10);
    QImage img = Q(cnr)->grab().toImage();
    // Three spots far apart, near the bottom, the left edge and the top left corner, so a part
    // drawn in another colour is noticed.
    for (QPoint p : {QPoint(img.width() / 2, img.height() - 8), QPoint(8, img.height() / 2 + 20),
                     QPoint(5, 8)})
      EXPECT_EQ(img.pixelColor(p), QColor(66, 191, 66)) << p.x() << "," << p.y();
    WinDestroyWindow(hwnd);
  }
}

TEST_F(ContainerTest, QueryCnrInfoCountsRecordsAndColumns) {
  ASSERT_TRUE(Load(TDLG_MAIN));
  Drives(3);
  CNRINFO ci{};
  // The buffer's size goes in mp2, so cb need not be set beforehand. The answer is the number of
  // bytes filled in, here the whole struct.
  EXPECT_EQ(LONGFROMMR(Send(CM_QUERYCNRINFO, MPFROMP(&ci), MPFROMSHORT(sizeof ci))),
            ULONG(sizeof ci));
  EXPECT_EQ(ci.cRecords, 3u);
  EXPECT_EQ(ci.flWindowAttr, CV_ICON | CA_CONTAINERTITLE | CA_TITLESEPARATOR);
  EXPECT_STREQ(ci.pszCnrTitle, "Available\nDrives");
}

}  // namespace
