// ReasoningEffortMemo: the process-wide memory of endpoints (URL and model)
// that refused "reasoning_effort": "none", and the probes that keep
// concurrent calls for one key from all sending a parameter that one call is
// already finding out about. Also the two refusal tests of an error body.
//
// State lives from first use to process end, never on disk; nothing expires.
// Thread-safe: one lock guards the state, held only inside claim,
// recordRefusal and Probe::finish, never while waiting.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "klovi/summarize/monotonic_clock.h"

namespace klovi::summarize::ReasoningEffortMemo {

// The in-flight marker of the one call that probes a key. Identity matters:
// an entry belongs to the very probe object stored under its key.
class Probe : public std::enable_shared_from_this<Probe> {
 public:
  explicit Probe(std::string key) : key_(std::move(key)) {}
  const std::string& key() const { return key_; }

  // Removes this probe's entry when it is still the one stored under its
  // key; otherwise does nothing (finishing twice is harmless).
  void finish();

 private:
  std::string key_;
};

struct Claim {
  enum class Kind {
    probe,     // the caller holds `probe` for the key and sends "none"
    refused,   // the key is known to refuse: leave the parameter out
    unprobed,  // send "none" without holding a probe
    timedOut,  // the caller's time ran out while it waited
    busy,      // another probe is in flight (only from claim())
  };
  Kind kind;
  std::shared_ptr<Probe> probe;  // set for `probe` only
};

// "<absolute URL>\n<model id>".
std::string key(std::string_view url, std::string_view model);

// refused when the key is known to refuse; busy when another probe holds
// it; otherwise a new probe now stored for the key.
Claim claim(const std::string& key);

// claim(), and while busy: calls `onWait` once (when given), then polls
// every 20 ms until the key is refused (refused), the other probe ended
// without a refusal (unprobed), `timeout` seconds passed (timedOut), or 5
// seconds passed (unprobed: no call waits longer for another's probe). Never
// returns busy. Blocks the calling thread while polling. `now` reads the
// monotonic clock (tests pass their own).
Claim acquire(const std::string& key, const std::function<void()>& onWait, double timeout,
              const MonotonicSource& now = monotonicNow);

// Remembers that `key` refused "none", for the rest of the process.
void recordRefusal(const std::string& key);

// Status exactly 400 and the body (UTF-8, invalid sequences replaced,
// lower-cased) contains "reasoning": an endpoint refusing "low".
bool bodyRefusesReasoningEffort(int status, std::string_view body);

// The body (decoded and lower-cased the same way) names the parameter as a
// whole word: reasoning_effort, reasoning effort, reasoningeffort,
// reasoning, thinking, or "think value". The caller checks the status.
bool mentionsReasoningParameter(std::string_view body);

}  // namespace klovi::summarize::ReasoningEffortMemo
