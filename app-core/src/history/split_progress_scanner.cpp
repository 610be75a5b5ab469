/*
 * Puts lines back together from output that arrives in chunks and picks the piece number out of
 * the script's bucket lines. The unfinished line and its overflow flag carry over between calls to
 * feed, so chunks must come in order, and text without a final newline isn't reported.
 */
#include "klovi/app/history/split_progress_scanner.h"

#include <algorithm>

#include "klovi/platform/unicode.h"

namespace klovi::app {

std::vector<int> SplitProgressScanner::feed(std::span<const char> bytes, std::ptrdiff_t count) {
  std::vector<int> pieces;
  if (count < 0) return pieces;
  const auto used = bytes.first(std::min(bytes.size(), static_cast<std::size_t>(count)));
  for (const char byte : used) {
    if (byte == '\n') {
      if (!overflowed_) {
        if (const auto number = piece(partial_)) pieces.push_back(*number);
      }
      partial_.clear();  // keeps its storage for the next line
      overflowed_ = false;
    } else if (partial_.size() >= kLineCap) {
      // A line beyond the cap is ignored as a whole; the next newline clears the flag and reading
      // resumes.
      overflowed_ = true;
    } else {
      partial_.push_back(byte);
    }
  }
  return pieces;
}

std::optional<int> SplitProgressScanner::piece(std::string_view bytes) {
  const std::string line = platform::unicode::repairedUtf8(bytes);
  constexpr std::string_view kStart = "[resplit";
  constexpr std::string_view kBucket = "] bucket ";
  constexpr std::string_view kRange = ": range ";
  if (!line.starts_with(kStart)) return std::nullopt;
  const auto bucket = line.find(kBucket);
  if (bucket == std::string::npos) return std::nullopt;
  const std::string_view rest = std::string_view(line).substr(bucket + kBucket.size());
  const auto digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
  // At most six digits, so the sum below can't overflow an int.
  if (digits < 1 || digits > 6 || !rest.substr(digits).starts_with(kRange)) return std::nullopt;
  int index = 0;
  for (const char c : rest.substr(0, digits)) index = index * 10 + (c - '0');
  // The script counts from 0 and the progress from 1: "bucket 0: range " gives 1.
  return index + 1;
}

}  // namespace klovi::app
