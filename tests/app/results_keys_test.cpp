// The results dialog as a keyboard user meets it: Enter after a click on View File and an
// arrow key views again (it never reaches END), and after a deletion no row is chosen for
// the next command.
#include "tests/app/results_fixture.h"

namespace results_test {
namespace {

class ResultsKeysTest : public ResultsTest {
 protected:
  int iLog = 0;
  // Does fn with the fake editor recording into a fresh log; whether it was started.
  bool Viewed(const std::function<void()>& fn, bool fExpected = true) {
    std::string strLog = (dirTop / ("log" + std::to_string(iLog++))).string();
    setenv("KORVEL_FAKE_LOG", strLog.c_str(), 1);
    fn();
    unsetenv("KORVEL_FAKE_LOG");
    if (fExpected) {
      EXPECT_TRUE(fake::StartedFor(strLog)) << "the start returned before the program ran";
      return fake::WaitForRecord(strLog).fFound;
    }
    return fake::StartedFor(strLog);
  }
};

TEST_F(ResultsKeysTest, EnterAfterViewFileAndAnArrowViewsAgain) {
  Write("a/same.txt");
  Write("b/same.txt");
  Search(true);
  fs::create_symlink(fake::SelfPath(), dirBin / "gedit");
  int cDeleteDialogs = 0;
  ULONG ulResult = RunResults(
      [&](HWND hwnd, HWND hwndCnr) {
        PmTestCnrSelect(hwndCnr, PmTestCnrRecordAt(hwndCnr, 1));
        EXPECT_TRUE(Viewed([&] { Click(hwnd, IDC_VIEW); }));
        for (int iKey : {korvel_test::kKeyDown, korvel_test::kKeyRight}) {
          PmTestKey(hwnd, iKey);
          PmTestProcessEvents(10);
          EXPECT_TRUE(Viewed([&] {
            PmTestKey(hwnd, kKeyReturn);
            PmTestProcessEvents(10);
          })) << "Enter after the arrow key "
              << std::hex << iKey;
          EXPECT_TRUE(WinIsWindowVisible(hwnd)) << "the results dialog stays";
        }
        Click(hwnd, IDC_RESULTSEND);
      },
      [&](HWND hwnd) {
        cDeleteDialogs++;  // Enter must not have reached another command
        Click(hwnd, IDC_DELETECANCEL);
      });
  EXPECT_EQ(ulResult, (ULONG)RESULTS_END);
  EXPECT_EQ(cDeleteDialogs, 0);
}

TEST_F(ResultsKeysTest, NoRowIsChosenAfterADeletion) {
  Write("a/same.txt");
  Write("b/same.txt");
  Write("c/same.txt");
  Search(true);
  fs::create_symlink(fake::SelfPath(), dirBin / "gedit");
  int cDeleteDialogs = 0;
  RunResults(
      [&](HWND hwnd, HWND hwndCnr) {
        PmTestCnrSelect(hwndCnr, PmTestCnrRecordAt(hwndCnr, 1));
        vBoxAnswers = {MBID_YES};
        Click(hwnd, IDC_DELETE);
        ASSERT_EQ(PmTestCnrRowCount(hwndCnr), 2u);
        EXPECT_EQ(Selected(hwndCnr), nullptr);
        // Delete File, View File and Enter on the list find nothing to act on.
        Click(hwnd, IDC_DELETE);
        EXPECT_EQ(cDeleteDialogs, 1);
        EXPECT_FALSE(Viewed(
            [&] {
              Click(hwnd, IDC_VIEW);
              PmTestKey(hwndCnr, kKeyReturn);
              PmTestProcessEvents(10);
            },
            false));
        EXPECT_EQ(PmTestCnrRowCount(hwndCnr), 2u);
        Click(hwnd, IDC_RESULTSEND);
      },
      [&](HWND hwnd) {
        cDeleteDialogs++;
        Click(hwnd, IDC_DELETECONFIRM);
      });
}

}  // namespace
}  // namespace results_test
