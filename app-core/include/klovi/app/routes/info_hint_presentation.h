// app::InfoHintPresentation: which info hint (the small information button
// beside a control that opens a hint panel) is open among the hints sharing
// one presentation: at most one at a time, and a hint that has just closed
// under the pointer is not reopened by an activation within reopenGuard.
// Times are seconds of a monotonic clock, passed in by the caller.
//
// Threading: a plain value; use each from one thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klovi::app {

class InfoHintPresentation {
 public:
  static constexpr double reopenGuard = 2.0;

  // Whether `id` (not empty) is the open hint.
  bool isOpen(std::string_view id) const;
  const std::optional<std::string>& openID() const { return openID_; }

  // Every operation ignores an empty id.
  // The hint's control was activated: closes it when open; else opens it
  // (closing any other) unless it closed under the pointer less than
  // reopenGuard ago, which only clears that memory.
  void activate(std::string_view id, double now);
  // The open hint's panel was dismissed without an explicit close;
  // remembered (for the guard) only when the pointer was on the hint.
  void close(std::string_view id, bool pointerWasOnTheHint, double now);
  // The user closed the hint: it closes and its remembered close is cleared.
  void closeExplicitly(std::string_view id);
  // Every hint closes and the remembered close is cleared.
  void closeAll();

  friend bool operator==(const InfoHintPresentation&, const InfoHintPresentation&) = default;

 private:
  std::optional<std::string> openID_;
  std::optional<std::string> closedID_;
  std::optional<double> closedAt_;
};

}  // namespace klovi::app
