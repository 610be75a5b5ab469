#include "bounded_line_drain.h"

#include <vector>

#include "klovi/json/utf8.h"

namespace klovi::app::internal {

std::optional<std::string> BoundedLineDrain::finishLineLocked() {
  std::string line = std::move(pending_);
  const bool cut = pendingTruncated_;
  pending_.clear();
  pendingTruncated_ = false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  line = json::repairedUtf8(line);
  if (cut) line += "\u2026";
  if (line.empty()) return std::nullopt;
  recent_.push_back(line);
  if (recent_.size() > 4) recent_.pop_front();
  // The byte limit is checked before a line, so the last line emitted may
  // pass it by at most one line's length.
  if (emittedLines_ >= maxLines_ || emittedBytes_ > maxTotalBytes_) return std::nullopt;
  ++emittedLines_;
  emittedBytes_ += line.size();
  return line;
}

void BoundedLineDrain::consume(std::string_view bytes) {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mu_);
    while (!bytes.empty()) {
      const auto feed = bytes.find('\n');
      const auto piece = bytes.substr(0, feed);
      const std::size_t room = maxLineBytes_ - std::min(maxLineBytes_, pending_.size());
      pending_.append(piece.substr(0, room));
      if (piece.size() > room) pendingTruncated_ = true;
      if (feed == std::string_view::npos) break;
      if (auto line = finishLineLocked()) lines.push_back(std::move(*line));
      bytes.remove_prefix(feed + 1);
    }
  }
  for (const auto& line : lines) onLine_(line);
}

void BoundedLineDrain::finish() {
  std::optional<std::string> line;
  {
    std::lock_guard lock(mu_);
    line = finishLineLocked();
  }
  if (line) onLine_(*line);
}

std::deque<std::string> BoundedLineDrain::recent() {
  std::lock_guard lock(mu_);
  return recent_;
}

}  // namespace klovi::app::internal
