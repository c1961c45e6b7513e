// Application types and starting programs: real files in a temporary drive, fake
// programs (links to this binary) on a temporary PATH and desktop configuration.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/dos/dos.h"
#include "platform/dos/testing.h"
#include "tests/common/drives.h"
#include "tests/common/temp_tree.h"
#include "tests/engine/fake_recorder.h"

namespace fs = std::filesystem;

namespace {

// A name that a shell would split, expand or run, with a newline and invalid UTF-8.
const std::string strNasty = "-x $(touch pwned); `id` a\nb \xff\xfe name.txt";

class ExecTest : public ::testing::Test {
 protected:
  korvel_test::TempTree tree{"exec"};
  fs::path dirTop = tree.path(), dirDrive, dirBin, dirConfig, dirData;
  std::vector<std::pair<std::string, std::string>> vSavedEnv;

  void SetUp() override {
    dirDrive = dirTop / "drive";
    dirBin = dirTop / "bin";
    dirConfig = dirTop / "config";
    dirData = dirTop / "data";
    for (const fs::path& p : {dirDrive, dirBin, dirConfig, dirData / "applications"})
      fs::create_directories(p);
    korvel_test::UseRootAndFolder(dirDrive.string());
    for (const char* psz : {"PATH", "HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME",
                            "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP"}) {
      const char* pszValue = getenv(psz);
      vSavedEnv.push_back({psz, pszValue ? pszValue : std::string("\x01")});
    }
    setenv("PATH", dirBin.c_str(), 1);
    setenv("HOME", dirTop.c_str(), 1);
    setenv("XDG_CONFIG_HOME", dirConfig.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dirTop / "none").c_str(), 1);
    setenv("XDG_DATA_HOME", dirData.c_str(), 1);
    setenv("XDG_DATA_DIRS", (dirTop / "none").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
  }

  void TearDown() override {
    unsetenv("KORVEL_FAKE_LOG");
    for (auto& [strName, strValue] : vSavedEnv) {
      if (strValue == "\x01")
        unsetenv(strName.c_str());
      else
        setenv(strName.c_str(), strValue.c_str(), 1);
    }
  }

  // Installs a fake program under dir.
  void InstallFake(const fs::path& dir, const std::string& strName) {
    fs::create_symlink(fake::SelfPath(), dir / strName);
  }
  void WriteFile(const fs::path& p, const std::string& strData, mode_t mode) {
    std::ofstream(p, std::ios::binary) << strData;
    chmod(p.c_str(), mode);
  }
  // Starts psd with the fakes recording into a fresh log.
  fake::Record Start(STARTDATA sd, APIRET* prc, PID* ppid = nullptr) {
    static int iLog = 0;
    std::string strLog = (dirTop / ("log" + std::to_string(iLog++))).string();
    setenv("KORVEL_FAKE_LOG", strLog.c_str(), 1);
    ULONG idSession = 0;
    PID pid = 0;
    *prc = DosStartSession(&sd, &idSession, &pid);
    unsetenv("KORVEL_FAKE_LOG");
    if (ppid) *ppid = pid;
    if (*prc != 0) return fake::Record();
    return fake::WaitForRecord(strLog);
  }
  static STARTDATA Data(const char* pszName, const char* pszInputs, USHORT usType) {
    STARTDATA sd = {};
    sd.Length = sizeof(STARTDATA);
    sd.PgmTitle = pszName;
    sd.PgmName = pszName;
    sd.PgmInputs = pszInputs;
    sd.SessionType = usType;
    return sd;
  }
};

// An MZ program of 128 bytes with a 64-byte header, as a DOS linker writes it.
std::string Mz(uint32_t offNew, const char* pszSig) {
  std::string str(0x80, '\0');
  str[0] = 'M';
  str[1] = 'Z';
  str[2] = 0x80;  // bytes in the last page
  str[4] = 1;     // pages
  str[8] = 4;     // header paragraphs
  memcpy(&str[0x3C], &offNew, 4);
  if (pszSig) memcpy(&str[0x40], pszSig, strlen(pszSig) < 4 ? strlen(pszSig) : 4);
  return str;
}

TEST_F(ExecTest, AppTypeByContentAndMode) {
  std::string strElf = std::string(
                           "\x7f"
                           "ELF\x02\x01\x01",
                           7) +
                       std::string(57, '\0');
  struct Case {
    const char* pszName;
    std::string strData;
    mode_t mode;
    APIRET rc;
    ULONG fl;
  } aCases[] = {
      {"native", strElf, 0755, 0, FAPPTYP_32BIT | FAPPTYP_WINDOWAPI},
      {"native-noexec", strElf, 0644, EACCES, FAPPTYP_NOTSPEC},
      {"script.sh", "#!/bin/sh\nexit 0\n", 0755, 0, FAPPTYP_32BIT | FAPPTYP_WINDOWAPI},
      {"script-noexec", "#!/bin/sh\n", 0644, EACCES, FAPPTYP_NOTSPEC},
      {"win32.exe", Mz(0x40, "PE\0\0"), 0644, 0, FAPPTYP_WINDOWSPROT31},
      {"win16.exe", Mz(0x40, "NE"), 0644, 0, FAPPTYP_WINDOWSPROT},
      {"dos.exe", Mz(0, nullptr), 0644, 0, FAPPTYP_DOS},
      {"dos-badoffset.exe", Mz(0x7FFFFFF0, nullptr), 0644, 0, FAPPTYP_DOS},
      // "MZ" alone is no DOS program: the header must fit the file.
      {"mz-text.txt", "MZ is a text file about a DOS header, long enough for one.\n", 0644, ENOEXEC,
       FAPPTYP_NOTSPEC},
      {"mz-image-too-long.exe", Mz(0, nullptr).substr(0, 0x60), 0644, ENOEXEC, FAPPTYP_NOTSPEC},
      {"mz-no-pages.exe", Mz(0, nullptr).replace(4, 1, 1, '\0'), 0644, ENOEXEC, FAPPTYP_NOTSPEC},
      {"text.txt", "hello\n", 0755, ENOEXEC, FAPPTYP_NOTSPEC},
      {"empty", "", 0755, ENOEXEC, FAPPTYP_NOTSPEC},
  };
  for (const Case& c : aCases) {
    WriteFile(dirDrive / c.pszName, c.strData, c.mode);
    ULONG fl = 0xDEAD;
    EXPECT_EQ(DosQueryAppType((std::string("D:\\") + c.pszName).c_str(), &fl), c.rc) << c.pszName;
    EXPECT_EQ(fl, c.fl) << c.pszName;
  }
  fs::create_directory(dirDrive / "dir");
  ULONG fl = 0;
  EXPECT_EQ(DosQueryAppType("D:\\dir", &fl), (APIRET)EACCES);
  EXPECT_EQ(DosQueryAppType("D:\\missing", &fl), (APIRET)ENOENT);
  EXPECT_EQ(DosQueryAppType("Q:\\unlisted", &fl), (APIRET)ENOENT);
}

// A listed program with a hostile name starts directly: its own native path as
// argv[0], the input as one argument, its own session, stdin from /dev/null and only
// descriptors 0-2, with this process as its parent (no shell in between); it is reaped.
TEST_F(ExecTest, DirectStartPassesBytesAndIsolates) {
  ASSERT_TRUE(fake::InstallCopy((dirDrive / strNasty).string()));
  std::string strProgram = "D:\\" + strNasty;
  std::string strInput = "--flag ;$(touch pwned2)\n\xc3(";
  int fdLeak = open("/dev/null", O_RDONLY);  // not close-on-exec: must not reach the child
  ASSERT_GE(fdLeak, 3);
  char szCwd[4096];
  ASSERT_NE(getcwd(szCwd, sizeof(szCwd)), nullptr);
  ASSERT_EQ(chdir(dirTop.c_str()), 0);
  APIRET rc;
  PID pid = 0;
  fake::Record rec = Start(Data(strProgram.c_str(), strInput.c_str(), SSF_TYPE_DEFAULT), &rc, &pid);
  ASSERT_EQ(chdir(szCwd), 0);
  close(fdLeak);
  ASSERT_EQ(rc, 0u);
  ASSERT_TRUE(rec.fFound);
  EXPECT_EQ(rec.argv, (std::vector<std::string>{(dirDrive / strNasty).string(), strInput}));
  EXPECT_EQ(rec.pid, (long)pid);
  EXPECT_EQ(rec.sid, rec.pid);
  EXPECT_EQ(rec.ppid, (long)getpid());
  EXPECT_EQ(rec.strStdin, "/dev/null");
  EXPECT_EQ(rec.strFds, "0,1,2");
  EXPECT_FALSE(fs::exists(dirTop / "pwned"));
  EXPECT_FALSE(fs::exists(dirTop / "pwned2"));

  // The reaper collects the child: no zombie stays.
  std::string strStat = "/proc/" + std::to_string(pid) + "/stat";
  bool fGone = false;
  for (int i = 0; i < 2000 && !fGone; i++) {
    fGone = korvel_test::FileBytes(strStat).empty();  // a zombie would keep its entry
    if (!fGone) usleep(10000);
  }
  EXPECT_TRUE(fGone) << korvel_test::FileBytes(strStat);
}

// A script starts from its open file too: its interpreter reads it as /dev/fd/3,
// which is what the script sees as its own name ($0); descriptor 3 stays open for it.
TEST_F(ExecTest, ScriptRunsFromItsOpenFile) {
  setenv("KORVEL_TEST_SELF", fake::SelfPath().c_str(), 1);
  WriteFile(dirDrive / "run me.sh", "#!/bin/sh\nexec \"$KORVEL_TEST_SELF\" \"$0\" \"$@\"\n", 0755);
  APIRET rc;
  PID pid = 0;
  fake::Record rec = Start(Data("D:\\run me.sh", "an input", SSF_TYPE_DEFAULT), &rc, &pid);
  unsetenv("KORVEL_TEST_SELF");
  ASSERT_EQ(rc, 0u);
  ASSERT_TRUE(rec.fFound);
  EXPECT_EQ(rec.argv, (std::vector<std::string>{fake::SelfPath(), "/dev/fd/3", "an input"}));
  EXPECT_EQ(rec.strFd3, (dirDrive / "run me.sh").string());
  EXPECT_EQ(rec.strFds, "0,1,2,3");
  EXPECT_EQ(rec.pid, (long)pid);
  EXPECT_EQ(rec.sid, rec.pid);
  EXPECT_EQ(rec.strStdin, "/dev/null");
}

// A start given the open listed file: a program starts from that file whatever its
// name leads to by then; a program that opens the file by its name (editor, wine,
// dosbox) starts only while the name still leads to it. A handle of another file than
// the one named is a malformed request.
TEST_F(ExecTest, StartsFromTheHeldFileOrRechecksItsName) {
  ASSERT_TRUE(fake::InstallCopy((dirDrive / "prog").string()));
  ASSERT_TRUE(fake::InstallCopy((dirDrive / "other").string()));
  WriteFile(dirDrive / "app.exe", Mz(0x40, "PE\0\0"), 0644);
  WriteFile(dirDrive / "app2.exe", Mz(0x40, "PE\0\0"), 0644);
  WriteFile(dirDrive / "dos.exe", Mz(0, nullptr), 0644);
  WriteFile(dirDrive / "dos2.exe", Mz(0, nullptr), 0644);
  WriteFile(dirDrive / "notes.txt", "text\n", 0644);
  WriteFile(dirDrive / "notes2.txt", "other text\n", 0644);
  for (const char* psz : {"gedit", "wine", "dosbox"}) InstallFake(dirBin, psz);
  auto Swap = [&](const char* pszA, const char* pszB) {
    ASSERT_EQ(renameat2(AT_FDCWD, (dirDrive / pszA).c_str(), AT_FDCWD, (dirDrive / pszB).c_str(),
                        RENAME_EXCHANGE),
              0);
  };
  auto Id = [](const fs::path& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)
                                     : std::string();
  };
  struct Case {
    const char* pszWhat;
    const char *pszName, *pszInputs;
    USHORT usType;
    const char* pszHeld;  // the file the handle is for
    const char* pszSwap;  // exchanged with it after the open, or null
    APIRET rc;
  } aCases[] = {
      {"program", "D:\\prog", nullptr, SSF_TYPE_DEFAULT, "prog", nullptr, 0},
      {"program swapped", "D:\\prog", nullptr, SSF_TYPE_DEFAULT, "prog", "other", 0},
      {"editor", "epm.exe", "D:\\notes.txt", 0, "notes.txt", nullptr, 0},
      {"editor swapped", "epm.exe", "D:\\notes.txt", 0, "notes.txt", "notes2.txt", ENOENT},
      {"wine", "WIN.COM", "D:\\app.exe", PROG_SEAMLESSCOMMON, "app.exe", nullptr, 0},
      {"wine swapped", "WIN.COM", "D:\\app.exe", PROG_SEAMLESSCOMMON, "app.exe", "app2.exe",
       ENOENT},
      {"dosbox", "D:\\dos.exe", nullptr, SSF_TYPE_WINDOWEDVDM, "dos.exe", nullptr, 0},
      {"dosbox swapped", "D:\\dos.exe", nullptr, SSF_TYPE_WINDOWEDVDM, "dos.exe", "dos2.exe",
       ENOENT},
      {"another program named", "D:\\other", nullptr, SSF_TYPE_DEFAULT, "prog", nullptr, EINVAL},
      {"another file viewed", "epm.exe", "D:\\notes2.txt", 0, "notes.txt", nullptr, EINVAL},
      {"a program by name", "gedit", nullptr, SSF_TYPE_DEFAULT, "prog", nullptr, EINVAL},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    HLISTED hl = nullptr;
    ASSERT_EQ(DosOpenListedFile((std::string("D:\\") + c.pszHeld).c_str(), nullptr, TRUE, &hl), 0u);
    std::string strHeldId = Id(dirDrive / c.pszHeld);
    if (c.pszSwap) Swap(c.pszHeld, c.pszSwap);
    STARTDATA sd = Data(c.pszName, c.pszInputs, c.usType);
    sd.hPgm = hl;
    APIRET rc;
    fake::Record rec = Start(sd, &rc);
    DosCloseListedFile(hl);
    if (c.pszSwap) Swap(c.pszHeld, c.pszSwap);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(rec.fFound, c.rc == 0);
    if (rec.fFound && c.usType == SSF_TYPE_DEFAULT && !c.pszInputs) {
      EXPECT_EQ(rec.strExe, strHeldId);  // the held file ran, not the one named now
    }
  }
}

// The editor: the desktop's default for text/plain (its Exec line split without a
// shell, file codes replaced, other codes dropped; terminal programs and missing
// entries skipped), else the first known editor on PATH.
TEST_F(ExecTest, EditorFromDesktopDefaultsElsePath) {
  // The viewed file is a program itself, so an entry that would start it shows.
  ASSERT_TRUE(fake::InstallCopy((dirDrive / strNasty).string()));
  std::string strFile = "D:\\" + strNasty;
  std::string strNative = (dirDrive / strNasty).string();
  InstallFake(dirBin, "fake-editor");
  InstallFake(dirBin, "gedit");
  InstallFake(dirBin, "kate");
  WriteFile(dirConfig / "mimeapps.list",
            "[Added Associations]\ntext/plain=kate.desktop;\n"
            "[Default Applications]\ntext/plain=missing.desktop;term.desktop;self.desktop;"
            "quoted-self.desktop;fake.desktop;\n",
            0644);
  // A field code is never the program: these would start the viewed file itself.
  WriteFile(dirData / "applications/self.desktop",
            "[Desktop Entry]\nType=Application\nExec=%f --flag\n", 0644);
  WriteFile(dirData / "applications/quoted-self.desktop",
            "[Desktop Entry]\nType=Application\nExec=\"%u\"\n", 0644);
  WriteFile(dirData / "applications/term.desktop",
            "[Desktop Entry]\nType=Application\nExec=gedit %f\nTerminal=true\n", 0644);
  WriteFile(dirData / "applications/fake.desktop",
            "[Desktop Entry]\nType=Application\nName=Fake\n"
            "Exec=fake-editor --new-window %U --title \"A \\\\\"q\\\\\" $b\" %i %c 50%%\n",
            0644);
  APIRET rc;
  fake::Record rec = Start(Data("epm.exe", strFile.c_str(), SSF_TYPE_DEFAULT), &rc);
  ASSERT_EQ(rc, 0u);
  ASSERT_TRUE(rec.fFound);
  EXPECT_EQ(rec.argv, (std::vector<std::string>{(dirBin / "fake-editor").string(), "--new-window",
                                                strNative, "--title", "A \"q\" $b", "50%"}));
  EXPECT_EQ(rec.sid, rec.pid);
  EXPECT_EQ(rec.strFds, "0,1,2");

  // Without a usable default: the first editor of the list that PATH holds.
  fs::remove(dirConfig / "mimeapps.list");
  rec = Start(Data("EPM.EXE", strFile.c_str(), SSF_TYPE_DEFAULT), &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(rec.argv, (std::vector<std::string>{(dirBin / "gedit").string(), strNative}));

  // No editor at all.
  fs::remove(dirBin / "gedit");
  fs::remove(dirBin / "kate");
  EXPECT_EQ(Start(Data("epm.exe", strFile.c_str(), SSF_TYPE_DEFAULT), &rc).fFound, false);
  EXPECT_EQ(rc, (APIRET)ENOENT);
}

// Which desktop entries may be the editor: applications only, and only when their
// TryExec program is installed; any other entry leaves the editor on PATH.
TEST_F(ExecTest, DesktopEntryTypeAndTryExec) {
  WriteFile(dirDrive / "notes.txt", "text\n", 0644);
  InstallFake(dirBin, "fake-editor");
  InstallFake(dirBin, "gedit");
  WriteFile(dirBin / "not-a-program", "data\n", 0644);
  WriteFile(dirConfig / "mimeapps.list", "[Default Applications]\ntext/plain=entry.desktop;\n",
            0644);
  const std::string strExec = "Exec=fake-editor %f\n";
  const std::string strFake = (dirBin / "fake-editor").string();
  struct Case {
    const char* pszWhat;
    std::string strBody;  // after "[Desktop Entry]"
    bool fUsed;
  } aCases[] = {
      {"an application", "Type=Application\n" + strExec, true},
      {"blanks around =", "Type = Application\n" + strExec, true},
      {"no type", strExec, false},
      {"a link", "Type=Link\nURL=file:///etc\n" + strExec, false},
      {"a folder", "Type=Directory\n" + strExec, false},
      {"type in another group", strExec + "[Desktop Action x]\nType=Application\n", false},
      {"TryExec on PATH", "Type=Application\nTryExec=fake-editor\n" + strExec, true},
      {"TryExec by full path", "Type=Application\nTryExec=" + strFake + "\n" + strExec, true},
      {"TryExec missing", "Type=Application\nTryExec=no-such-editor\n" + strExec, false},
      {"TryExec full path missing", "Type=Application\nTryExec=/no/such/editor\n" + strExec, false},
      {"TryExec not executable", "Type=Application\nTryExec=not-a-program\n" + strExec, false},
      {"TryExec empty", "Type=Application\nTryExec=\n" + strExec, false},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    WriteFile(dirData / "applications/entry.desktop", "[Desktop Entry]\n" + c.strBody, 0644);
    APIRET rc;
    fake::Record rec = Start(Data("epm.exe", "D:\\notes.txt", SSF_TYPE_DEFAULT), &rc);
    ASSERT_EQ(rc, 0u);
    ASSERT_FALSE(rec.argv.empty());
    EXPECT_EQ(rec.argv[0], c.fUsed ? strFake : (dirBin / "gedit").string());
  }
}

// Windows programs go to wine, DOS sessions to dosbox, each with the native path.
TEST_F(ExecTest, WineAndDosboxWhenInstalled) {
  WriteFile(dirDrive / "app one.exe", Mz(0x40, "PE\0\0"), 0644);
  std::string strFile = "D:\\app one.exe";
  std::string strNative = (dirDrive / "app one.exe").string();
  APIRET rc;
  Start(Data("WIN.COM", strFile.c_str(), PROG_SEAMLESSCOMMON), &rc);
  EXPECT_EQ(rc, (APIRET)ENOENT);
  Start(Data(strFile.c_str(), nullptr, SSF_TYPE_WINDOWEDVDM), &rc);
  EXPECT_EQ(rc, (APIRET)ENOENT);

  InstallFake(dirBin, "wine");
  InstallFake(dirBin, "dosbox");
  fake::Record rec = Start(Data("WIN.COM", strFile.c_str(), PROG_SEAMLESSCOMMON), &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(rec.argv, (std::vector<std::string>{(dirBin / "wine").string(), strNative}));
  rec = Start(Data(strFile.c_str(), nullptr, SSF_TYPE_WINDOWEDVDM), &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(rec.argv, (std::vector<std::string>{(dirBin / "dosbox").string(), strNative}));
}

TEST_F(ExecTest, RefusedStartsGiveErrno) {
  WriteFile(dirDrive / "notes.txt", "plain text\n", 0755);
  WriteFile(dirDrive / "tool",
            std::string("\x7f"
                        "ELF",
                        4) +
                std::string(60, '\0'),
            0644);
  fs::create_directory(dirDrive / "folder");
  struct {
    const char* pszName;
    APIRET rc;
  } aCases[] = {{"D:\\missing", ENOENT},
                {"D:\\notes.txt", ENOEXEC},
                {"D:\\tool", EACCES},
                {"D:\\folder", EACCES},
                {"Q:\\unlisted", ENOENT}};
  for (const auto& c : aCases) {
    APIRET rc;
    EXPECT_FALSE(Start(Data(c.pszName, nullptr, SSF_TYPE_DEFAULT), &rc).fFound) << c.pszName;
    EXPECT_EQ(rc, c.rc) << c.pszName;
  }
}

}  // namespace
