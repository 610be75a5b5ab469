// app::NotionRequestBudget: the sliding-window pace of every Notion API
// request the process makes: at most `limit` requests admitted in any
// `window` seconds. The application owns one and hands it to its live
// session.
//
// Threading: admit() may be called from any thread; it never blocks beyond
// the budget's own lock.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace klovi::app {

class NotionRequestBudget {
 public:
  static constexpr std::size_t defaultLimit = 170;
  static constexpr double defaultWindow = 60;

  explicit NotionRequestBudget(std::size_t limit = defaultLimit, double window = defaultWindow);
  NotionRequestBudget(const NotionRequestBudget&) = delete;
  NotionRequestBudget& operator=(const NotionRequestBudget&) = delete;

  // `now`: a monotonic reading in seconds. None when the request is
  // admitted (it then counts against the window); otherwise the seconds to
  // wait until the oldest admitted request leaves the window, at least
  // 0.001. A refused request does not count.
  std::optional<double> admit(double now);

 private:
  const std::size_t limit_;
  const double window_;
  std::mutex mutex_;
  std::deque<double> stamps_;  // guarded by mutex_; oldest first
};

}  // namespace klovi::app
