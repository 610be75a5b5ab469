/*
 * Gathers bytes in pending_ until a newline or finish, when completeLocked turns them into a line,
 * remembers it and decides whether it still fits the caps. consume and finish collect the passing
 * lines under the lock and hand them to deliver after releasing it, so a callback may itself ask
 * for recent or failureMessage without a deadlock.
 */
#include "env/bounded_line_drain.h"

#include <utility>

#include "klovi/platform/unicode.h"

namespace klovi::app::internal {

BoundedLineDrain::BoundedLineDrain(std::size_t maxLineBytes, std::size_t maxTotalBytes,
                                   std::size_t maxLines,
                                   std::function<void(const std::string&)> onLine)
    : maxLineBytes_(maxLineBytes),
      maxTotalBytes_(maxTotalBytes),
      maxLines_(maxLines),
      onLine_(std::move(onLine)) {}

std::string BoundedLineDrain::completeLocked(bool& passOn) {
  passOn = false;
  std::string bytes = std::exchange(pending_, {});
  const bool truncated = std::exchange(pendingTruncated_, false);
  // One trailing carriage return goes, so CRLF input reads like LF. A line left empty is neither
  // remembered nor counted.
  if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
  if (bytes.empty()) return {};
  std::string text = platform::unicode::repairedUtf8(bytes);
  if (truncated) text += "…";
  recent_.push_back(text);
  if (recent_.size() > 4) recent_.pop_front();
  // The caps count raw bytes, before the repair and without the "…". With 10 of 12 bytes used, a
  // 3-byte line is held back, yet a later 2-byte line still passes.
  if (emittedLines_ < maxLines_ && emittedBytes_ + bytes.size() <= maxTotalBytes_) {
    ++emittedLines_;
    emittedBytes_ += bytes.size();
    passOn = true;
  }
  return text;
}

void BoundedLineDrain::deliver(std::deque<std::string>& lines) {
  if (!onLine_) return;
  for (const std::string& line : lines) onLine_(line);
}

void BoundedLineDrain::consume(const char* bytes, std::size_t count) {
  std::deque<std::string> completed;
  {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < count; ++i) {
      if (bytes[i] == '\n') {
        bool passOn;
        std::string line = completeLocked(passOn);
        if (passOn) completed.push_back(std::move(line));
      } else if (pending_.size() < maxLineBytes_) {
        pending_.push_back(bytes[i]);
      } else {
        // The rest of an overlong line is dropped up to its newline, which bounds the memory: with
        // a cap of 4, "abcdef" becomes "abcd…".
        pendingTruncated_ = true;
      }
    }
  }
  deliver(completed);
}

void BoundedLineDrain::finish() {
  std::deque<std::string> completed;
  {
    std::lock_guard lock(mu_);
    bool passOn;
    std::string line = completeLocked(passOn);
    if (passOn) completed.push_back(std::move(line));
  }
  deliver(completed);
}

std::deque<std::string> BoundedLineDrain::recent() {
  std::lock_guard lock(mu_);
  return recent_;
}

std::string BoundedLineDrain::failureMessage() {
  std::lock_guard lock(mu_);
  std::string joined;
  for (const std::string& line : recent_) {
    if (line.empty()) continue;
    if (!joined.empty()) joined += " — ";
    joined += line;
  }
  if (platform::unicode::graphemeCount(joined) > 600) {
    joined = platform::unicode::firstGraphemes(joined, 600) + "…";
  }
  return joined;
}

}  // namespace klovi::app::internal
