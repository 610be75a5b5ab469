// NotionRateGate: the earliest instant at which the next Notion request of
// the process may go out, after Notion asked Klovi to slow down. It only
// ever moves later. The application makes one for the whole process and
// hands it to every Notion caller, which takes it by reference; tests make
// their own.
//
// Threading: any thread; remainingWait() and hold() run under the gate's
// mutex.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include "klovi/delivery/notion/notion_request.h"

namespace klovi::delivery {

class NotionRateGate {
 public:
  using Instant = std::chrono::system_clock::time_point;

  // The cap on every wait computed or stored.
  static constexpr double maxWaitSeconds = 3600;
  // Assumed when Notion asks to slow down without a usable Retry-After.
  static constexpr double defaultWaitSeconds = 1;

  NotionRateGate() = default;
  NotionRateGate(const NotionRateGate&) = delete;
  NotionRateGate& operator=(const NotionRateGate&) = delete;

  // Seconds from `now` until requests may go out again, 0 to 3600.
  double remainingWait(Instant now);
  // Holds requests back for `seconds` from `now` (not finite: 3600; below 0:
  // 0; above 3600: 3600). A shorter hold never shortens a longer one.
  void hold(double seconds, Instant now);

  // The wait a "Retry-After" header in `headers` asks for, 0 to 3600: a
  // decimal number of seconds, or an HTTP date ("Sun, 06 Nov 1994 08:49:37
  // GMT") less `now`; 1 when missing, empty or neither.
  static double retryAfterSeconds(const NotionHeaders& headers, Instant now);

 private:
  std::mutex mutex_;
  std::optional<Instant> notBefore_;
};

}  // namespace klovi::delivery
