// Execute File while another thread swaps names in the tree: whatever starts is the
// listed program, never another one. Each script says who it is on a FIFO that a
// reader thread drains; a start either runs the listed script or is refused.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>

#include "tests/app/results_fixture.h"

namespace results_test {
namespace {

// Reads "who\n" lines from a FIFO until "end"; counts each name.
class Tally {
 public:
  explicit Tally(const std::string& strFifo) {
    fd_ = open(strFifo.c_str(), O_RDWR | O_CLOEXEC);  // never sees the writers' end
    if (fd_ >= 0) thread_ = std::thread([this] { Run(); });
  }
  ~Tally() {
    if (fd_ < 0) return;
    ssize_t cb = write(fd_, "end\n", 4);
    (void)cb;
    thread_.join();
    close(fd_);
  }
  bool Open() const { return fd_ >= 0; }
  // Waits until c names have come, then gives the counts.
  std::map<std::string, int> AfterLines(int c) {
    std::unique_lock<std::mutex> lock(mtx_);
    cv_.wait(lock, [&] { return cLines_ >= c; });
    return counts_;
  }

 private:
  void Run() {
    std::string strBuf;
    char ab[512];
    for (;;) {
      ssize_t cb = read(fd_, ab, sizeof(ab));
      if (cb < 0 && errno == EINTR) continue;
      if (cb <= 0) return;
      strBuf.append(ab, (size_t)cb);
      size_t pos;
      while ((pos = strBuf.find('\n')) != std::string::npos) {
        std::string strWho = strBuf.substr(0, pos);
        strBuf.erase(0, pos + 1);
        if (strWho == "end") return;
        std::lock_guard<std::mutex> lock(mtx_);
        counts_[strWho]++;
        cLines_++;
        cv_.notify_all();
      }
    }
  }
  int fd_ = -1;
  std::thread thread_;
  std::mutex mtx_;
  std::condition_variable cv_;
  std::map<std::string, int> counts_;
  int cLines_ = 0;
};

// Swaps two names with RENAME_EXCHANGE until stopped, an even number of times.
class Swapper {
 public:
  Swapper(const fs::path& a, const fs::path& b) : a_(a), b_(b) {
    thread_ = std::thread([this] {
      while (!fStop_.load()) {
        if (renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) != 0) {
          fFailed_ = true;
          break;
        }
        c_.fetch_add(1);
      }
      if (c_.load() % 2 && renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE))
        fFailed_ = true;
    });
    while (c_.load() == 0 && !fFailed_.load()) std::this_thread::yield();
  }
  // Stops and gives the number of swaps made while it ran.
  long Stop() {
    fStop_ = true;
    thread_.join();
    return fFailed_ ? -1 : c_.load();
  }

 private:
  fs::path a_, b_;
  std::thread thread_;
  std::atomic<bool> fStop_{false}, fFailed_{false};
  std::atomic<long> c_{0};
};

std::string Script(const char* pszWho) {
  return std::string("#!/bin/sh\nprintf '%s\\n' ") + pszWho + " > \"$KORVEL_RACE_FIFO\"\n";
}

// Both swaps: the program's folder with a link to a folder outside the drive, and the
// program with another program in its folder. Thousands of starts, none of another.
TEST_F(ResultsTest, ExecuteUnderSwapsStartsOnlyTheListedProgram) {
  Write("dir/prog.sh", Script("listed"), 0755);
  Write("dir/other.sh", Script("other"), 0755);
  fs::create_directories(dirTop / "outside/dir");
  std::ofstream(dirTop / "outside/dir/prog.sh") << Script("outside");
  chmod((dirTop / "outside/dir/prog.sh").c_str(), 0755);
  fs::create_directory_symlink(dirTop / "outside/dir", dirDrive / "lnk");
  std::string strFifo = (dirTop / "who").string();
  ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
  setenv("KORVEL_RACE_FIFO", strFifo.c_str(), 1);
  Search(false);
  LONG iProg = -1;
  for (LONG i = 1; i < cResults; i++)
    if (FullName(i) == "D:\\dir\\prog.sh") iProg = i;
  ASSERT_GT(iProg, 0);
  const FILEID fid = req.pResultTable[iProg].fid;
  const std::string strName = FullName(iProg);

  struct Case {
    const char* pszWhat;
    fs::path a, b;
  } aCases[] = {{"folder and outside link", dirDrive / "dir", dirDrive / "lnk"},
                {"program and its neighbour", dirDrive / "dir/prog.sh", dirDrive / "dir/other.sh"}};
  const int cStarts = 2000;
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    Tally tally(strFifo);
    ASSERT_TRUE(tally.Open());
    int cStarted = 0;
    std::map<std::string, int> refused;
    Swapper swapper(c.a, c.b);
    for (int i = 0; i < cStarts; i++) {
      vBoxes.clear();
      ExecuteFile(strName.c_str(), &fid);
      if (vBoxes.empty())
        cStarted++;
      else
        refused[vBoxes[0].strText]++;
    }
    long cSwaps = swapper.Stop();
    ASSERT_GT(cSwaps, 0) << "the swaps failed";
    std::map<std::string, int> ran = tally.AfterLines(cStarted);
    EXPECT_EQ(ran["listed"], cStarted);
    EXPECT_EQ(ran["other"], 0);
    EXPECT_EQ(ran["outside"], 0);
    // A refusal names the changed file: a link on the way, or another file.
    for (auto& [strText, n] : refused)
      EXPECT_TRUE(strText == " Cannot Exec Program\n Error Code= " + std::to_string(ELOOP) ||
                  strText == " Cannot Exec Program\n Error Code= " + std::to_string(ENOENT))
          << strText;
    printf("%s: %d of %d started, %ld swaps\n", c.pszWhat, cStarted, cStarts, cSwaps);
  }
  unsetenv("KORVEL_RACE_FIFO");
}

}  // namespace
}  // namespace results_test
