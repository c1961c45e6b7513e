// Viewing and executing listed files: fake editor, wine and dosbox on a temporary
// PATH (links to this binary that record what they receive), real files on D:.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <cerrno>

#include "tests/app/results_fixture.h"

namespace results_test {
namespace {

int RowOf(HWND hwndCnr, const std::string& strName) {
  char szShown[1024];
  PmDisplayText(strName.c_str(), szShown, sizeof(szShown));
  for (ULONG i = 0; i < PmTestCnrRowCount(hwndCnr); i++)
    if (Cell(hwndCnr, i, 0) == szShown) return (int)i;
  return -1;
}

std::string NativeOf(HWND hwndCnr, int iRow) {
  auto* prec = (ResultRecord*)PmTestCnrRecordAt(hwndCnr, (ULONG)iRow);
  std::string strNative;
  if (prec) DosNativePath((std::string(prec->pszPath) + prec->pszName).c_str(), strNative);
  return strNative;
}

class LaunchTest : public ResultsTest {
 protected:
  int iLog = 0;
  // Runs fn with the fakes recording into a fresh log; returns what they recorded.
  fake::Record Recorded(const std::function<void()>& fn, bool fExpectStart = true) {
    std::string strLog = (dirTop / ("log" + std::to_string(iLog++))).string();
    setenv("KORVEL_FAKE_LOG", strLog.c_str(), 1);
    fn();
    unsetenv("KORVEL_FAKE_LOG");
    if (fExpectStart) {
      EXPECT_TRUE(fake::StartedFor(strLog)) << "the start returned before the program ran";
      return fake::WaitForRecord(strLog);
    }
    fake::Record rec;
    rec.fFound = fake::StartedFor(strLog);
    return rec;
  }
};

// View File and a double click open the row in the editor, the name as one argument
// byte for byte; Enter on empty space does nothing.
TEST_F(LaunchTest, ViewOpensTheRowInTheEditor) {
  std::string strOdd = "-lead $(touch pwned); b\n\xff.txt";
  Write("plain name.txt");
  Write(strOdd);
  Search(false);
  fs::create_symlink(fake::SelfPath(), dirBin / "gedit");
  RunResults([&](HWND hwnd, HWND hwndCnr) {
    int iOdd = RowOf(hwndCnr, strOdd), iPlain = RowOf(hwndCnr, "plain name.txt");
    ASSERT_GE(iOdd, 0);
    ASSERT_GE(iPlain, 0);
    PmTestCnrSelect(hwndCnr, PmTestCnrRecordAt(hwndCnr, iOdd));
    fake::Record rec = Recorded([&] { Click(hwnd, IDC_VIEW); });
    ASSERT_TRUE(rec.fFound);
    EXPECT_EQ(rec.argv,
              (std::vector<std::string>{(dirBin / "gedit").string(), NativeOf(hwndCnr, iOdd)}));
    EXPECT_EQ(rec.sid, rec.pid);
    EXPECT_EQ(rec.strFds, "0,1,2");  // none of the window system's descriptors

    rec = Recorded([&] {
      PmTestCnrDoubleClick(hwndCnr, PmTestCnrRecordAt(hwndCnr, iPlain));
      PmTestProcessEvents(0);
    });
    EXPECT_EQ(rec.argv,
              (std::vector<std::string>{(dirBin / "gedit").string(), NativeOf(hwndCnr, iPlain)}));

    EXPECT_FALSE(Recorded(
                     [&] {
                       PmTestCnrEnter(hwndCnr, nullptr);
                       PmTestProcessEvents(0);
                     },
                     false)
                     .fFound);
    Click(hwnd, IDC_RESULTSEND);
  });
  EXPECT_FALSE(fs::exists(dirTop / "pwned"));
  EXPECT_TRUE(vBoxes.empty());  // viewing reports nothing
}

// An MZ program of 128 bytes with a 64-byte header.
std::string Mz(const char* pszSig) {
  std::string str(0x80, '\0');
  str[0] = 'M';
  str[1] = 'Z';
  str[2] = 0x80;
  str[4] = 1;
  str[8] = 4;
  if (pszSig) {
    str[0x3C] = 0x40;
    memcpy(&str[0x40], pszSig, 4);
  }
  return str;
}

// Execute File: each kind of file reaches its session type and program; a refused
// start shows the box with its code, titled with the full name, and changes nothing.
TEST_F(LaunchTest, ExecuteStartsEachKindOrReportsTheCode) {
  ASSERT_TRUE(fake::InstallCopy((dirDrive / "prog one").string()));
  Write("win app.exe", Mz("PE\0\0"));
  Write("old dos.exe", Mz(nullptr));
  Write("notes.txt", "just text\n", 0755);
  Search(false);
  fs::create_symlink(fake::SelfPath(), dirBin / "wine");
  fs::create_symlink(fake::SelfPath(), dirBin / "dosbox");
  struct Case {
    const char* pszName;
    const char* pszProgram;  // fake on PATH, or null for the file itself
    APIRET rc;               // the code in the box when the start is refused
  } aCases[] = {{"prog one", nullptr, 0},
                {"win app.exe", "wine", 0},
                {"old dos.exe", "dosbox", 0},
                {"notes.txt", nullptr, ENOEXEC}};
  RunResults([&](HWND hwnd, HWND hwndCnr) {
    std::string strCount = ItemText(hwnd, IDC_COUNT);
    for (const Case& c : aCases) {
      SCOPED_TRACE(c.pszName);
      int iRow = RowOf(hwndCnr, c.pszName);
      ASSERT_GE(iRow, 0);
      PmTestCnrSelect(hwndCnr, PmTestCnrRecordAt(hwndCnr, iRow));
      vBoxes.clear();
      fake::Record rec = Recorded([&] { Click(hwnd, IDC_EXECUTE); }, c.rc == 0);
      if (c.rc != 0) {
        EXPECT_FALSE(rec.fFound);
        ASSERT_EQ(vBoxes.size(), 1u);
        auto* prec = (ResultRecord*)PmTestCnrRecordAt(hwndCnr, iRow);
        EXPECT_EQ(vBoxes[0].strText, " Cannot Exec Program\n Error Code= " + std::to_string(c.rc));
        EXPECT_EQ(vBoxes[0].strTitle, std::string(prec->pszPath) + prec->pszName);
        EXPECT_EQ(vBoxes[0].flStyle, (ULONG)(MB_OK | MB_MOVEABLE));
        EXPECT_EQ(vBoxes[0].hwndOwner, HWND_DESKTOP);
        EXPECT_EQ(vBoxes[0].idWindow, 0u);
      } else {
        ASSERT_TRUE(rec.fFound);
        EXPECT_TRUE(vBoxes.empty());
        std::vector<std::string> argv;
        if (c.pszProgram) argv.push_back((dirBin / c.pszProgram).string());
        argv.push_back(NativeOf(hwndCnr, iRow));
        EXPECT_EQ(rec.argv, argv);
        EXPECT_EQ(rec.sid, rec.pid);
        EXPECT_EQ(rec.strStdin, "/dev/null");
        EXPECT_EQ(rec.strFds, "0,1,2");
      }
      EXPECT_EQ(PmTestCnrRowCount(hwndCnr), 4u);
      EXPECT_EQ(ItemText(hwnd, IDC_COUNT), strCount);
    }

    // Without wine the Windows program cannot start: ENOENT in the box.
    fs::remove(dirBin / "wine");
    vBoxes.clear();
    PmTestCnrSelect(hwndCnr, PmTestCnrRecordAt(hwndCnr, RowOf(hwndCnr, "win app.exe")));
    Click(hwnd, IDC_EXECUTE);
    ASSERT_EQ(vBoxes.size(), 1u);
    EXPECT_EQ(vBoxes[0].strText, " Cannot Exec Program\n Error Code= " + std::to_string(ENOENT));
    Click(hwnd, IDC_RESULTSEND);
  });
}

// Rows that are no regular file, or no longer the listed one: Execute File refuses
// each at once with its code (nothing is opened, so a FIFO cannot block the window),
// View File starts no editor and stays silent.
TEST_F(LaunchTest, SpecialAndChangedFilesAreNeverOpenedOrStarted) {
  ASSERT_TRUE(fake::InstallCopy((dirDrive / "prog").string()));
  fs::create_symlink(dirDrive / "prog", dirDrive / "link to prog");
  ASSERT_EQ(mkfifo((dirDrive / "fifo").c_str(), 0755), 0);
  int fdSock = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un sun = {};
  sun.sun_family = AF_UNIX;
  std::string strSock = (dirDrive / "sock").string();
  ASSERT_LT(strSock.size(), sizeof(sun.sun_path));
  strcpy(sun.sun_path, strSock.c_str());
  ASSERT_EQ(bind(fdSock, (struct sockaddr*)&sun, sizeof(sun)), 0);
  bool fDevice = mknod((dirDrive / "device").c_str(), S_IFCHR | 0755, makedev(1, 3)) == 0;
  ASSERT_TRUE(fake::InstallCopy((dirDrive / "replaced").string()));
  fs::create_directory(dirDrive / "sub");
  ASSERT_TRUE(fake::InstallCopy((dirDrive / "sub/prog").string()));
  Search(false);
  // After the search: a file takes the listed one's name, a folder becomes a link.
  fs::rename(dirDrive / "replaced", dirDrive / "replaced.old");
  ASSERT_TRUE(fake::InstallCopy((dirDrive / "replaced").string()));
  fs::rename(dirDrive / "sub", dirDrive / "sub.old");
  fs::create_directory_symlink(dirDrive / "sub.old", dirDrive / "sub");
  fs::create_symlink(fake::SelfPath(), dirBin / "gedit");
  struct Case {
    const char* pszName;
    const char* pszPath;  // the row's folder below D:, "" for the root
    APIRET rc;
  } aCases[] = {{"link to prog", "", ELOOP}, {"fifo", "", ENOEXEC},    {"sock", "", ENOEXEC},
                {"device", "", ENOEXEC},     {"replaced", "", ENOENT}, {"prog", "sub", ELOOP}};
  RunResults([&](HWND hwnd, HWND hwndCnr) {
    for (const Case& c : aCases) {
      SCOPED_TRACE(c.pszName);
      if (!fDevice && strcmp(c.pszName, "device") == 0) continue;  // no mknod here
      int iRow = -1;
      for (ULONG i = 0; i < PmTestCnrRowCount(hwndCnr); i++)
        if (Cell(hwndCnr, i, 0) == c.pszName &&
            Cell(hwndCnr, i, 1) == (*c.pszPath ? std::string("D:\\") + c.pszPath + "\\" : "D:\\"))
          iRow = (int)i;
      ASSERT_GE(iRow, 0);
      PmTestCnrSelect(hwndCnr, PmTestCnrRecordAt(hwndCnr, (ULONG)iRow));
      vBoxes.clear();
      EXPECT_FALSE(Recorded([&] { Click(hwnd, IDC_EXECUTE); }, false).fFound);
      ASSERT_EQ(vBoxes.size(), 1u);
      EXPECT_EQ(vBoxes[0].strText, " Cannot Exec Program\n Error Code= " + std::to_string(c.rc));
      vBoxes.clear();
      EXPECT_FALSE(Recorded([&] { Click(hwnd, IDC_VIEW); }, false).fFound);
      EXPECT_TRUE(vBoxes.empty());
    }
    // The control: the unchanged program starts.
    int iProg = -1;
    for (ULONG i = 0; i < PmTestCnrRowCount(hwndCnr); i++)
      if (Cell(hwndCnr, i, 0) == "prog" && Cell(hwndCnr, i, 1) == "D:\\") iProg = (int)i;
    ASSERT_GE(iProg, 0);
    PmTestCnrSelect(hwndCnr, PmTestCnrRecordAt(hwndCnr, (ULONG)iProg));
    EXPECT_TRUE(Recorded([&] { Click(hwnd, IDC_EXECUTE); }).fFound);
    Click(hwnd, IDC_RESULTSEND);
  });
  close(fdSock);
}

}  // namespace
}  // namespace results_test
