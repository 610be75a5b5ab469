/*
 * Runs closures one at a time on the thread that calls run(), the earliest due first, while other
 * threads queue them through post() and after(). The queue is shared under mu_, and work runs with
 * the lock released, so it may queue more. Work on that thread also keeps a table of handler
 * deadlines, which the exit timer reads to choose between ending the process and asking again
 * later.
 */
#include "notify_runtime.h"

#include <algorithm>

namespace klovi::recorder {

NotifyExitDecision notifyExitDecision(const std::vector<MonoTime>& deadlines, MonoTime now) {
  // A deadline equal to `now` no longer holds, matching handlerBegin, which prunes entries at or
  // before `now`.
  const bool held = std::any_of(deadlines.begin(), deadlines.end(),
                                [&](MonoTime deadline) { return deadline > now; });
  return held ? NotifyExitDecision::wait : NotifyExitDecision::exit;
}

MonoTime notifyClickHandlerBudgetEnd(MonoTime begunAt, MonoTime absoluteCeiling) {
  // With a ceiling 600 s after the start, a handler begun at 590 s ends its budget at 600 s, not
  // 620 s.
  return std::min<MonoTime>(begunAt + kClickHandlerGrace, absoluteCeiling);
}

NotifyRuntime::NotifyRuntime(platform::Clock& clock, std::function<void(int)> exit)
    : clock_(clock), exit_(std::move(exit)), start_(clock.monotonicNow()) {}

void NotifyRuntime::post(std::function<void()> work) {
  after(std::chrono::nanoseconds(0), std::move(work));
}

void NotifyRuntime::after(std::chrono::nanoseconds delay, std::function<void()> work) {
  std::lock_guard lock(mu_);
  timers_.push_back({clock_.monotonicNow() + delay, ++sequence_, std::move(work)});
  ++generation_;
  wake_.notify_all();
}

void NotifyRuntime::run() {
  while (true) {
    std::function<void()> work;
    {
      std::unique_lock lock(mu_);
      while (true) {
        auto next =
            std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
              return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
            });
        if (next != timers_.end() && next->due <= clock_.monotonicNow()) {
          work = std::move(next->work);
          timers_.erase(next);
          break;
        }
        // Read under the same lock as the search, so a timer added during the wait changes
        // generation_ and ends the wait, even when the new timer is due sooner than the one waited
        // for.
        const long long seen = generation_;
        const auto due = next == timers_.end() ? MonoTime::max() : next->due;
        // Either a new timer came or the earliest is due: search again.
        (void)clock_.waitUntil(lock, wake_, due, std::stop_token(),
                               [&] { return generation_ != seen; });
      }
    }
    work();
  }
}

void NotifyRuntime::scheduleExit(std::chrono::nanoseconds delay) {
  after(delay, [this] {
    if (notifyExitDecision(handlerDeadlines(), clock_.monotonicNow()) == NotifyExitDecision::exit) {
      exitNow();
    }
    // Reached only while a handler still holds the process, as exitNow() does not return.
    scheduleExit(kNotifyExitPoll);
  });
}

void NotifyRuntime::exitNow() {
  exit_(0);
  std::abort();  // exit_ never returns
}

long long NotifyRuntime::handlerBegin(MonoTime now) {
  std::erase_if(deadlines_, [&](const auto& entry) { return entry.second <= now; });
  const long long token = ++nextToken_;
  deadlines_[token] = notifyClickHandlerBudgetEnd(now, start_ + kClickHandlerCeiling);
  return token;
}

void NotifyRuntime::handlerEnd(long long token) { deadlines_.erase(token); }

std::vector<MonoTime> NotifyRuntime::handlerDeadlines() const {
  std::vector<MonoTime> deadlines;
  for (const auto& [token, deadline] : deadlines_) deadlines.push_back(deadline);
  return deadlines;
}

std::optional<MonoTime> NotifyRuntime::handlerDeadline(long long token) const {
  const auto found = deadlines_.find(token);
  if (found == deadlines_.end()) return std::nullopt;
  return found->second;
}

void NotifyRuntime::settle(const std::function<void()>& done) {
  if (deadlines_.empty() && done) done();
}

}  // namespace klovi::recorder
