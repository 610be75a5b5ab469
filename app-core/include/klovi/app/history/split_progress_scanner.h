// app::SplitProgressScanner: finds, in the resplit script's error output as
// it arrives in chunks, the line with which the script starts each piece:
// "[resplit" ... "] bucket <index>: range ..." with the piece's index from
// 0. Lines of up to kLineCap bytes are examined at their line feed; a longer
// line is dropped whole, and a last line without a line feed never counts.
//
// Threading: a plain value without a lock; its owner feeds it from one
// thread at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::app {

class SplitProgressScanner {
 public:
  static constexpr std::size_t kLineCap = 4096;

  SplitProgressScanner() = default;

  // Scans the first `count` bytes of `bytes` (all of them when there are
  // fewer; nothing for a negative count): the piece numbers (index + 1) of
  // the piece lines this chunk completed, in line order.
  std::vector<int> feed(std::span<const char> bytes, std::ptrdiff_t count);

  // The piece number of one line (without its line feed), or none.
  static std::optional<int> piece(std::string_view line);

  std::size_t bufferedBytes() const { return partial_.size(); }
  bool overflowed() const { return overflowed_; }

 private:
  std::string partial_;
  bool overflowed_ = false;
};

}  // namespace klovi::app
