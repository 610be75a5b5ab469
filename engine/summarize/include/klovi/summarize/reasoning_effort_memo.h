// ReasoningEffortMemo: the memory of one engine run's endpoints (URL and
// model) that refused "reasoning_effort": "none", and the probes that keep
// concurrent calls for one key from all sending a parameter that one call is
// already finding out about; and the keys whose deployment refused
// "max_tokens" and takes "max_completion_tokens" instead. Also the refusal
// tests of an error body.
//
// The dispatcher owns one and shares it with its OpenAI-compatible
// providers; it lives as long as they do, never on disk, and nothing in it
// expires. A call that finds another call probing its key waits on the
// memo's condition variable, woken when that probe finishes or the refusal
// is recorded; its time limits are measured on the memo's clock.
//
// Thread-safe: one lock guards the state; a waiting call holds it only
// while it looks, never while it blocks.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "klovi/platform/clock.h"

namespace klovi::summarize {

class ReasoningEffortMemo {
 public:
  // The in-flight marker of the one call that probes a key. Identity
  // matters: an entry belongs to the very probe object stored under its key.
  // Must not outlive the memo that made it.
  class Probe {
   public:
    Probe(ReasoningEffortMemo& memo, std::string key) : memo_(memo), key_(std::move(key)) {}
    const std::string& key() const { return key_; }

    // Removes this probe's entry when it is still the one stored under its
    // key, and wakes the calls waiting for it; otherwise does nothing
    // (finishing twice is harmless).
    void finish();

   private:
    ReasoningEffortMemo& memo_;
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

  // The longest a call waits for another call's probe, in seconds.
  static constexpr double kLongestWait = 5;

  // `clock` measures every wait; it must outlive the memo.
  explicit ReasoningEffortMemo(platform::Clock& clock) : clock_(clock) {}
  ReasoningEffortMemo(const ReasoningEffortMemo&) = delete;
  ReasoningEffortMemo& operator=(const ReasoningEffortMemo&) = delete;

  // "<absolute URL>\n<model id>".
  static std::string key(std::string_view url, std::string_view model);

  // refused when the key is known to refuse; busy when another probe holds
  // it; otherwise a new probe now stored for the key. Never waits.
  Claim claim(const std::string& key);

  // claim(), and while busy: calls `onWait` once (when given, without the
  // lock), then waits until the key is refused (refused), the other probe
  // ended without a refusal (unprobed), `timeout` seconds passed (timedOut),
  // or kLongestWait seconds passed (unprobed: no call waits longer for
  // another's probe). Never returns busy. Blocks the calling thread.
  Claim acquire(const std::string& key, const std::function<void()>& onWait, double timeout);

  // Remembers that `key` refused "none", for the rest of the memo's life,
  // and wakes the calls waiting on the key.
  void recordRefusal(const std::string& key);

  // Remembers that `key` takes "max_completion_tokens" in place of
  // "max_tokens", for the rest of the memo's life.
  void recordCompletionTokens(const std::string& key);

  // Whether recordCompletionTokens(key) was called. Never waits.
  bool usesCompletionTokens(const std::string& key);

  // Status exactly 400 and a JSON body whose "error" object has "code"
  // "unsupported_parameter" and "param" "max_tokens": the answer Azure
  // OpenAI documents for reasoning-model deployments.
  static bool refusesMaxTokens(int status, std::string_view body);

  // Status exactly 400 and the body (UTF-8, invalid sequences replaced,
  // lower-cased) contains "reasoning": an endpoint refusing "low".
  static bool bodyRefusesReasoningEffort(int status, std::string_view body);

  // The body (decoded and lower-cased the same way) names the parameter as
  // a whole word: reasoning_effort, reasoning effort, reasoningeffort,
  // reasoning, thinking, or "think value". The caller checks the status.
  static bool mentionsReasoningParameter(std::string_view body);

 private:
  // claim() with the lock held.
  Claim claimLocked(const std::string& key);

  platform::Clock& clock_;
  std::mutex mu_;
  std::condition_variable_any changed_;
  std::set<std::string> refusedKeys_;
  std::set<std::string> completionTokenKeys_;
  std::map<std::string, std::shared_ptr<Probe>> inFlight_;
};

}  // namespace klovi::summarize
