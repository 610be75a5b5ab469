/*
 * Limits requests over a sliding window: admit() drops stamps at least a window old, then records
 * the call or returns the wait until the oldest expires, at least 0.001.
 */
#include "klovi/app/notion/notion_request_budget.h"

#include <algorithm>

namespace klovi::app {

NotionRequestBudget::NotionRequestBudget(std::size_t limit, double window)
    : limit_(limit), window_(window) {}

std::optional<double> NotionRequestBudget::admit(double now) {
  std::lock_guard lock(mutex_);
  std::erase_if(stamps_, [&](double stamp) { return now - stamp >= window_; });
  if (stamps_.size() >= limit_) {
    return std::max(stamps_.front() + window_ - now, 0.001);
  }
  stamps_.push_back(now);
  return std::nullopt;
}

}  // namespace klovi::app
