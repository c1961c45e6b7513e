// Lets a test binary stand in for the programs that the launch tests start (editor,
// wine, dosbox, a listed program): a symbolic link to the binary is started, and
// with KORVEL_FAKE_LOG set the process writes what it received and exits before any
// test runs. The record is NUL-separated: "pid", "sid", "ppid", "stdin", "fds", "exe"
// (device:inode of the running program file), "fd3" (what descriptor 3 is), then
// "argv" and every argument byte for byte.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/child.h"

namespace fake {

inline int RecordIfFake() {
  const char* pszLog = getenv("KORVEL_FAKE_LOG");
  if (!pszLog || !*pszLog) return 0;
  std::string strOut;
  auto Field = [&](const std::string& str) {
    strOut += str;
    strOut += '\0';
  };
  Field("pid=" + std::to_string(getpid()));
  Field("sid=" + std::to_string(getsid(0)));
  Field("ppid=" + std::to_string(getppid()));
  char szStdin[256] = {0};
  ssize_t cch = readlink("/proc/self/fd/0", szStdin, sizeof(szStdin) - 1);
  Field(std::string("stdin=") + (cch > 0 ? std::string(szStdin, (size_t)cch) : ""));
  std::string strFds;
  if (DIR* pdir = opendir("/proc/self/fd")) {
    std::vector<int> afd;
    while (struct dirent* pent = readdir(pdir))
      if (pent->d_name[0] != '.' && atoi(pent->d_name) != dirfd(pdir))
        afd.push_back(atoi(pent->d_name));
    closedir(pdir);
    std::sort(afd.begin(), afd.end());
    for (int fd : afd) strFds += (strFds.empty() ? "" : ",") + std::to_string(fd);
  }
  Field("fds=" + strFds);
  struct stat stExe;
  Field(stat("/proc/self/exe", &stExe) == 0
            ? "exe=" + std::to_string(stExe.st_dev) + ":" + std::to_string(stExe.st_ino)
            : std::string("exe="));
  char szFd3[4096] = {0};
  cch = readlink("/proc/self/fd/3", szFd3, sizeof(szFd3) - 1);
  Field(std::string("fd3=") + (cch > 0 ? std::string(szFd3, (size_t)cch) : ""));
  Field("argv");
  strOut += korvel_test::FileBytes("/proc/self/cmdline");  // each argument NUL-terminated already
  std::string strTmp = std::string(pszLog) + ".part";
  int fd = open(strTmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ssize_t cb = write(fd, strOut.data(), strOut.size());
    (void)cb;
    close(fd);
    rename(strTmp.c_str(), pszLog);
  }
  _exit(0);
}

inline int iRecorded = RecordIfFake();

struct Record {
  bool fFound = false;
  long pid = 0, sid = 0, ppid = 0;
  std::string strStdin, strFds, strExe, strFd3;
  std::vector<std::string> argv;
};

// Waits (up to 20 s) for the fake's record at strLog and parses it.
inline Record WaitForRecord(const std::string& strLog) {
  Record rec;
  korvel_test::WaitForFile(strLog, 20000);
  std::string str = korvel_test::FileBytes(strLog);
  if (str.empty()) return rec;
  rec.fFound = true;
  std::vector<std::string> vFields;
  size_t i = 0;
  while (i < str.size()) {
    size_t j = str.find('\0', i);
    if (j == std::string::npos) j = str.size();
    vFields.push_back(str.substr(i, j - i));
    i = j + 1;
  }
  size_t k = 0;
  for (; k < vFields.size() && vFields[k] != "argv"; k++) {
    const std::string& f = vFields[k];
    if (f.rfind("pid=", 0) == 0) rec.pid = atol(f.c_str() + 4);
    if (f.rfind("sid=", 0) == 0) rec.sid = atol(f.c_str() + 4);
    if (f.rfind("ppid=", 0) == 0) rec.ppid = atol(f.c_str() + 5);
    if (f.rfind("stdin=", 0) == 0) rec.strStdin = f.substr(6);
    if (f.rfind("fds=", 0) == 0) rec.strFds = f.substr(4);
    if (f.rfind("exe=", 0) == 0) rec.strExe = f.substr(4);
    if (f.rfind("fd3=", 0) == 0) rec.strFd3 = f.substr(4);
  }
  for (k++; k < vFields.size(); k++) rec.argv.push_back(vFields[k]);
  return rec;
}

// Whether a fake was started with its record going to strLog, known at once: a start
// returns only once the program runs, and the fake writes its record before it ends.
// So, looked at in this order, it is either still one of our children (alive, with
// strLog in its environment, or ended and not yet reaped) or its record is there.
inline bool StartedFor(const std::string& strLog) {
  const std::string strVar = "KORVEL_FAKE_LOG=" + strLog;
  const std::string strPpid = "PPid:\t" + std::to_string(getpid()) + "\n";
  if (DIR* pdir = opendir("/proc")) {
    bool fFound = false;
    while (struct dirent* pent = readdir(pdir)) {
      if (pent->d_name[0] < '1' || pent->d_name[0] > '9') continue;
      std::string strDir = std::string("/proc/") + pent->d_name;
      if (korvel_test::FileBytes(strDir + "/status").find(strPpid) == std::string::npos) continue;
      std::string strEnv = korvel_test::FileBytes(strDir + "/environ");
      if (strEnv.empty() &&
          korvel_test::FileBytes(strDir + "/status").find("State:\tZ") != std::string::npos)
        fFound = true;  // ended: its record was written before
      size_t i = 0;
      while (!fFound && i < strEnv.size()) {
        size_t j = strEnv.find('\0', i);
        if (j == std::string::npos) j = strEnv.size();
        fFound = strEnv.compare(i, j - i, strVar) == 0;
        i = j + 1;
      }
    }
    closedir(pdir);
    if (fFound) return true;
  }
  return access(strLog.c_str(), F_OK) == 0;
}

// Path of the running test binary (what the fakes link to).
using korvel_test::SelfPath;

// A copy of the test binary at strPath, executable: a listed program must be a
// regular file (a listed link is never started).
inline bool InstallCopy(const std::string& strPath) {
  std::string strData = korvel_test::FileBytes(SelfPath());
  std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
  out << strData;
  out.close();
  return out.good() && chmod(strPath.c_str(), 0755) == 0;
}

}  // namespace fake
