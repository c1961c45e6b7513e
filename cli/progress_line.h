// korvel-find's progress line on a terminal: one row, fitted to the terminal's width
// and drawn again when the terminal is resized.
#pragma once
#include <chrono>
#include <string>
#include <string_view>

class ProgressLine {
 public:
  // Drawn only when enabled (standard error is a terminal). Blocks SIGWINCH in the
  // calling thread, which threads started after inherit: made before any other
  // thread, so that a resize is taken by CheckResize and interrupts no call.
  explicit ProgressLine(bool enabled);
  bool Enabled() const { return enabled_; }
  // The search's counts so far, in place of the line shown before.
  void Show();
  // A line of the caller's: full where it fits, else brief, else brief cut.
  void Draw(std::string_view full, std::string_view brief);
  // A resize since the last look: the width asked again and the line drawn again.
  void CheckResize();
  void Clear();

 private:
  void AskWidth();

  bool enabled_;
  bool shown_ = false;
  unsigned cols_ = 0;         // 0: not known, nothing cut
  std::string full_, brief_;  // the line shown
  std::chrono::steady_clock::time_point t0_;
};
