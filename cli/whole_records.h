// korvel-find's writing of standard output in whole records: a reader never gets a
// cut record, and an interrupt is obeyed at a record's end.
#pragma once
#include <csignal>
#include <cstddef>
#include <vector>

// Set by the interrupt handler: the output stops at the end of a record.
extern volatile sig_atomic_t gInterrupted;

class RecordWriter {
 public:
  RecordWriter();
  // Writes text[0, cb), whose records end at the offsets in ends (the last one at cb).
  void Write(const char* text, size_t cb, const std::vector<size_t>& ends);
  // 0 when everything was written, 130 when interrupted, 1 on a write error (errno
  // tells which).
  int Finish() const;
  bool Stopped() const { return failed_ || interrupted_ || gInterrupted; }

 private:
  void WritePiece(const char* text, const std::vector<size_t>& ends, size_t& done, size_t end);
  static bool WaitForRoom();

  bool failed_ = false;
  bool interrupted_ = false;
  bool pipe_ = false;
  int errno_ = 0;
  size_t cbPiece_;
};
