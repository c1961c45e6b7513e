#include "cli/progress_line.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/search_internal.h"

ProgressLine::ProgressLine(bool enabled)
    : enabled_(enabled), t0_(std::chrono::steady_clock::now()) {
  if (!enabled_) return;
  sigset_t winch;
  sigemptyset(&winch);
  sigaddset(&winch, SIGWINCH);
  pthread_sigmask(SIG_BLOCK, &winch, nullptr);
  AskWidth();
}

void ProgressLine::AskWidth() {
  winsize ws = {};
  cols_ = ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

// The line never reaches the last column: a line that wraps would leave rows that
// the next one does not clear. A narrow terminal gets the short form, then a cut one.
void ProgressLine::Show() {
  if (!enabled_) return;
  ULONG files = 0, dirs = 0;
  QuerySearchProgress(&files, &dirs);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
  char line[128];
  int n = snprintf(line, sizeof line, "%lu files found, %lu directories walked, %.1f s",
                   (unsigned long)files, (unsigned long)dirs, secs);
  if (cols_ && (unsigned)n >= cols_)
    n = snprintf(line, sizeof line, "%lu files, %lu dirs, %.1f s", (unsigned long)files,
                 (unsigned long)dirs, secs);
  if (cols_ && (unsigned)n >= cols_) n = (int)cols_ - 1;
  fprintf(stderr, "\r\033[K%.*s", n, line);
  shown_ = true;
}

void ProgressLine::CheckResize() {
  if (!enabled_) return;
  sigset_t winch;
  sigemptyset(&winch);
  sigaddset(&winch, SIGWINCH);
  timespec now = {0, 0};
  if (sigtimedwait(&winch, nullptr, &now) != SIGWINCH) return;
  AskWidth();
  if (shown_) Show();
}

void ProgressLine::Clear() {
  if (shown_) fputs("\r\033[K", stderr);
  shown_ = false;
}
