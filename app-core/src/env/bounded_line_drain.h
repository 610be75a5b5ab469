// BoundedLineDrain: a byte stream split into lines under caps on the length
// of a line, the bytes and the number of lines passed on, remembering the
// last four lines (passed on or not) for a failure message.
//
// Threading: consume and finish come from one thread at a time; every call
// takes the drain's lock; onLine runs outside it.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace klovi::app::internal {

class BoundedLineDrain {
 public:
  BoundedLineDrain(std::size_t maxLineBytes, std::size_t maxTotalBytes, std::size_t maxLines,
                   std::function<void(const std::string&)> onLine);

  // The first `count` bytes of `bytes`.
  void consume(const char* bytes, std::size_t count);
  void consume(std::string_view bytes) { consume(bytes.data(), bytes.size()); }
  // The end of the stream: a pending line is completed.
  void finish();
  // The remembered lines joined by " — ", cut to 600 characters and "…".
  std::string failureMessage();
  // The last four completed lines, passed on or not, oldest first.
  std::deque<std::string> recent();

 private:
  // Requires the lock; the completed line to pass on, or "" for none.
  std::string completeLocked(bool& passOn);
  void deliver(std::deque<std::string>& lines);

  const std::size_t maxLineBytes_, maxTotalBytes_, maxLines_;
  const std::function<void(const std::string&)> onLine_;
  std::mutex mu_;
  std::string pending_;
  bool pendingTruncated_ = false;
  std::size_t emittedBytes_ = 0;
  std::size_t emittedLines_ = 0;
  std::deque<std::string> recent_;
};

}  // namespace klovi::app::internal
