// korvel-find's writing of standard output in whole records: a reader never gets a
// cut record, and an interrupt is obeyed at a record's end.
#pragma once
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

// The number of the stop signal that came, 0 while none did: the output stops at
// the end of a record, and the program ends with 128 + it.
// Atomic, not volatile: the handler may run on one thread while others read it;
// a lock-free atomic is safe in a handler.
extern std::atomic<int> gInterrupted;

// Catches every signal whose default is to end the program and that can be caught
// (SIGINT, SIGTERM, SIGHUP, ...; not SIGPIPE, whose default ending is the closed
// pipe's status), unless it was ignored at the start. A second one of the same kind
// ends the program at once.
void CatchStopSignals();
// Adds the signals caught to set.
void AddStopSignals(sigset_t* set);

// Growing text that is written into in place: Room gives space for n more bytes,
// Done marks how far it was filled.
class Text {
 public:
  char* Room(size_t n) {
    if (cap_ - size_ < n) Grow(n);
    return data_.get() + size_;
  }
  void Done(char* end) { size_ = (size_t)(end - data_.get()); }
  void Put(std::string_view s) {
    if (s.empty()) return;
    char* o = Room(s.size());
    memcpy(o, s.data(), s.size());
    size_ += s.size();
  }
  void Clear() { size_ = 0; }
  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  void Grow(size_t n) {
    size_t cap = std::max(cap_ * 2, size_ + n);
    std::unique_ptr<char[]> bigger(new char[cap]);
    if (size_) memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    cap_ = cap;
  }
  std::unique_ptr<char[]> data_;
  size_t size_ = 0, cap_ = 0;
};

// Formatted records, with the offsets in text where each one ends.
struct Chunk {
  Text text;
  std::vector<size_t> ends;
};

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
