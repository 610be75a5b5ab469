// app::internal::BoundedLineDrain: splits a child's standard error into lines
// under fixed limits (bytes a line, bytes and lines in all), so a script that
// floods its error stream can grow neither memory nor the log.
//
// Threading: consume() and finish() may be called from any thread; the line
// callback runs on the caller's thread, outside the drain's lock, in order.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace klovi::app::internal {

class BoundedLineDrain {
 public:
  using OnLine = std::function<void(const std::string& line)>;

  BoundedLineDrain(std::size_t maxLineBytes, std::size_t maxTotalBytes, std::size_t maxLines,
                   OnLine onLine)
      : maxLineBytes_(maxLineBytes),
        maxTotalBytes_(maxTotalBytes),
        maxLines_(maxLines),
        onLine_(std::move(onLine)) {}

  // Splits `bytes` at line feeds. A line keeps at most maxLineBytes bytes (a
  // cut line ends in "…"), loses one trailing carriage return and has its
  // invalid UTF-8 replaced; empty lines are skipped. Lines are emitted while
  // fewer than maxLines lines and at most maxTotalBytes bytes were emitted.
  void consume(std::string_view bytes);
  // Emits the pending partial line, by the same rules.
  void finish();

  // The last four lines split off, emitted or not.
  std::deque<std::string> recent();

 private:
  std::optional<std::string> finishLineLocked();

  std::mutex mu_;
  const std::size_t maxLineBytes_;
  const std::size_t maxTotalBytes_;
  const std::size_t maxLines_;
  OnLine onLine_;
  std::string pending_;
  bool pendingTruncated_ = false;
  std::size_t emittedBytes_ = 0;
  std::size_t emittedLines_ = 0;
  std::deque<std::string> recent_;
};

}  // namespace klovi::app::internal
