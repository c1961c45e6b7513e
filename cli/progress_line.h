// korvel-find's progress line on a terminal: one row, fitted to the terminal's width
// and drawn again when the terminal is resized.
#pragma once
#include <chrono>

class ProgressLine {
 public:
  // Drawn only when enabled (standard error is a terminal). Blocks SIGWINCH in the
  // calling thread, which threads started after inherit: made before any other
  // thread, so that a resize is taken by CheckResize and interrupts no call.
  explicit ProgressLine(bool enabled);
  // The counts so far, in place of the line shown before.
  void Show();
  // A resize since the last look: the width asked again and the line drawn again.
  void CheckResize();
  void Clear();

 private:
  void AskWidth();

  bool enabled_;
  bool shown_ = false;
  unsigned cols_ = 0;  // 0: not known, nothing cut
  std::chrono::steady_clock::time_point t0_;
};
