/*
 * Turns the search's running counts into a long and a short text; Draw picks the one that fits and
 * keeps both, so CheckResize can fit them again to a new width without new counts. The constructor
 * leaves SIGWINCH blocked, so a resize stays pending until CheckResize collects it. A disabled
 * object writes nothing.
 */
#include "cli/progress_line.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "engine/search_progress.h"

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

void ProgressLine::Show() {
  if (!enabled_) return;
  ULONG files = 0, dirs = 0;
  QuerySearchProgress(&files, &dirs);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
  char full[128], brief[96];
  snprintf(full, sizeof full, "%lu files found, %lu directories walked, %.1f s",
           (unsigned long)files, (unsigned long)dirs, secs);
  snprintf(brief, sizeof brief, "%lu files, %lu dirs, %.1f s", (unsigned long)files,
           (unsigned long)dirs, secs);
  Draw(full, brief);
}

// The line never reaches the last column: a line that wraps would leave rows that
// the next one does not clear.
void ProgressLine::Draw(std::string_view full, std::string_view brief) {
  if (!enabled_) return;
  full_ = full;
  brief_ = brief;
  std::string_view line = full;
  // On 80 columns a text of 79 characters stands, one of 80 gives way to brief, and a brief that
  // long is cut to 79.
  if (cols_ && line.size() >= cols_) line = brief;
  if (cols_ && line.size() >= cols_) line = line.substr(0, cols_ - 1);
  fprintf(stderr, "\r\033[K%.*s", (int)line.size(), line.data());
  shown_ = true;
}

void ProgressLine::CheckResize() {
  if (!enabled_) return;
  sigset_t winch;
  sigemptyset(&winch);
  sigaddset(&winch, SIGWINCH);
  // A zero timeout makes the wait a poll; several resizes since the last look count as one.
  timespec now = {0, 0};
  if (sigtimedwait(&winch, nullptr, &now) != SIGWINCH) return;
  AskWidth();
  if (shown_) {
    // Draw assigns to full_ and brief_, so it must not be handed views of those same strings.
    std::string full = full_, brief = brief_;
    Draw(full, brief);
  }
}

void ProgressLine::Clear() {
  if (shown_) fputs("\r\033[K", stderr);
  shown_ = false;
}
