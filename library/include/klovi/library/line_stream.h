// library::LineStream: reads a line-oriented file (the usage ledger, the
// receipts journal) from an open file in fixed-size chunks, hands each line
// to a callback without building a list of lines, and never takes more than
// a given number of bytes.
//
// Threading: stateless; the File must not be used elsewhere during a read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "klovi/platform/file.h"

namespace klovi::library {

class LineStream {
 public:
  LineStream() = delete;

  enum class Separator {
    anyLineFeed,   // every LF ends a line; a CR before it stays in the line
    bareLineFeed,  // only an LF not right after a CR ends a line
  };

  // What becomes of a last line without its LF, and of a line cut at the
  // limit.
  enum class Tail {
    handOver,   // handed over as a line
    drop,       // left out: a ledger's record still being written, or torn
    dropAtEnd,  // left out when the file ended there (a record still being
                // written, or torn); a line cut at the limit is handed over
  };

  struct Outcome {
    std::uint64_t bytesRead = 0;  // taken from the file
    bool readFailed = false;      // a read error stopped the reading

    friend bool operator==(const Outcome&, const Outcome&) = default;
  };

  using LineCallback = std::function<void(std::string_view line)>;

  // Reads `file` from its current position in reads of at most `chunkSize`
  // bytes (0 counts as 1) until end of file or until `limit` bytes were
  // taken (none when `limit` is below 1), and calls `line` with each line,
  // its ending LF left out; the view is valid only during the call. Lines
  // are never empty. A last line without LF, or one cut at the limit, is
  // handed over too unless `tail` drops it; a read that stops at the limit
  // has not seen the end of the file, even when the file ends there. A read error stops at once
  // with readFailed set: lines handed over stay handed over, a partial line is dropped. The file is
  // not closed.
  static Outcome read(platform::File& file, std::int64_t limit, Separator separator,
                      std::size_t chunkSize, const LineCallback& line, Tail tail = Tail::handOver);
};

}  // namespace klovi::library
