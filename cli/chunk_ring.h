// korvel-find's printing in chunks: ranges of records formatted on several threads,
// written in order in whole records by the calling thread.
#pragma once
#include <functional>
#include <memory>
#include <string_view>

#include "cli/whole_records.h"
#include "platform/dos/types.h"

// Formats records first .. last (1 ..) into a chunk, after head (a record of its own
// when not empty). Each thread has one.
class ChunkFormatter {
 public:
  virtual ~ChunkFormatter() = default;
  virtual void Run(LONG iFirst, LONG iLast, std::string_view head, Chunk& chunk) = 0;
};
// The records of one chunk: chunk k holds records k * kChunkRecords + 1 onwards.
constexpr LONG kChunkRecords = 2048;

using MakeFormatter = std::function<std::unique_ptr<ChunkFormatter>()>;

// Prints records 1 .. count, head first, on up to cThreadsMost threads: 0 when all was
// written, 128 + n when stopped by signal n, 1 on a write error (errno tells which).
// Throws std::bad_alloc without memory.
int PrintInChunks(LONG count, std::string_view head, ULONG cThreadsMost, const MakeFormatter& make);
