/*
 * Reads a file in chunks up to a byte limit and passes its non-empty lines to a callback, without
 * their separators. A line inside one chunk goes out as a view of that chunk; one that crosses
 * chunks is first joined in a carry string. Either text lasts only for the duration of the
 * callback.
 */
#include "klovi/library/line_stream.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace klovi::library {

LineStream::Outcome LineStream::read(platform::File& file, std::int64_t limit, Separator separator,
                                     std::size_t chunkSize, const LineCallback& line, Tail tail) {
  Outcome outcome;
  if (limit < 1) return outcome;
  const std::size_t bufferSize = std::max<std::size_t>(chunkSize, 1);
  std::string carry;
  char previous = 0;   // the byte before the current chunk
  bool ended = false;  // end of file seen, not the limit reached
  const auto cap = static_cast<std::uint64_t>(limit);
  while (outcome.bytesRead < cap) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(cap - outcome.bytesRead, bufferSize));
    auto chunk = file.read(want);
    if (!chunk) {
      outcome.readFailed = true;
      return outcome;
    }
    if (chunk->empty()) {
      ended = true;
      break;
    }
    outcome.bytesRead += chunk->size();
    const std::string_view bytes = *chunk;
    std::size_t start = 0;
    std::size_t scan = 0;
    while (true) {
      const auto lf = bytes.find('\n', scan);
      if (lf == std::string_view::npos) break;
      scan = lf + 1;
      const char before = lf == 0 ? previous : bytes[lf - 1];
      // In bare mode a CR LF pair does not end the line but stays in its text; previous catches a
      // pair split between two chunks.
      if (separator == Separator::bareLineFeed && before == '\r') continue;
      if (!carry.empty()) {
        carry.append(bytes.substr(start, lf - start));
        line(carry);
        carry.clear();
        // A line far longer than a chunk should not pin its memory.
        if (carry.capacity() > 4 * bufferSize) carry.shrink_to_fit();
      } else if (lf > start) {
        line(bytes.substr(start, lf - start));
      }
      start = lf + 1;
    }
    previous = bytes.back();
    carry.append(bytes.substr(start));
  }
  // Under dropAtEnd an unfinished last line is dropped at end of file but handed over when the
  // limit stopped the read.
  const bool keep = tail == Tail::handOver || (tail == Tail::dropAtEnd && !ended);
  if (!carry.empty() && keep) line(carry);
  return outcome;
}

}  // namespace klovi::library
