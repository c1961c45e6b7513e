// korvel-find's writing of standard output in whole records: a reader never gets a
// cut record, and an interrupt is obeyed at a record's end.
#pragma once
#include <csignal>
#include <cstddef>
#include <vector>

// The number of the stop signal that came, 0 while none did: the output stops at
// the end of a record, and the program ends with 128 + it.
extern volatile sig_atomic_t gInterrupted;

// Catches every signal whose default is to end the program and that can be caught
// (SIGINT, SIGTERM, SIGHUP, ...; not SIGPIPE, whose default ending is the closed
// pipe's status), unless it was ignored at the start. A second one of the same kind
// ends the program at once.
void CatchStopSignals();
// Adds the signals caught to set.
void AddStopSignals(sigset_t* set);

class RecordWriter {
 public:
  RecordWriter();
  // Writes text[0, cb), whose records end at the offsets in ends (the last one at cb).
  void Write(const char* text, size_t cb, const std::vector<size_t>& ends);
  // 0 when everything was written, 128 + the signal when stopped by one, 1 on a write
  // error (errno tells which).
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
