// app::MeetingMicSession: the prompt latches of meeting detection. Per
// microphone holder it remembers whether a prompt was made for it (or it
// was present when one was made, or when detection started), when it went
// away and when it came back, and so decides whether it may be prompted for
// again: a holder that keeps the microphone is prompted for once; again only
// after it let go for at least `rearmAfter` and at least `minPromptInterval`
// has passed since its last prompt; one away for `forgetAfter` is forgotten.
//
// Every time handed in is in seconds on one monotonic clock of the caller's
// choosing (the detector passes the system's uptime); all calls on one
// session use the same clock.
//
// A plain value with no locks: its owner mutates it from one thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "klovi/app/meeting/meeting_app_allowlist.h"

namespace klovi::app {

class MeetingMicSession {
 public:
  static constexpr double kDefaultRearmAfter = 5;
  static constexpr double kDefaultForgetAfter = 120;
  static constexpr double kDefaultMinPromptInterval = 30;
  // Latches beyond this many are trimmed, absent holders first.
  static constexpr std::size_t kMaxLatches = 64;

  // An interval that is negative, not a number or infinite becomes +inf,
  // so the rule it governs never fires; zero and finite values stay.
  explicit MeetingMicSession(double rearmAfter = kDefaultRearmAfter,
                             double forgetAfter = kDefaultForgetAfter,
                             double minPromptInterval = kDefaultMinPromptInterval);

  // Ages the latches from one observation. `holders`: the current prompt
  // candidates, none when the microphone is accounted for (nothing changes
  // then); `within`: the holders the observation speaks about, none for
  // all. Holders not yet tracked are not added.
  void observe(const std::optional<AppIdSet>& holders, const std::optional<AppIdSet>& within,
               double now);
  // Marks `holders` as seen now and not re-armed, tracking those that were
  // not.
  void latch(const AppIdSet& holders, double now);
  // Records a prompt for `holder` now (which latches it).
  void markPrompted(const std::string& holder, double now);

  bool mayPrompt(const std::string& holder) const;
  // The tracked holders that may not be prompted for now.
  AppIdSet latchedHolders() const;
  // The earliest time at which a present, re-armed holder becomes
  // promptable through the prompt interval; none when no holder waits so.
  std::optional<double> deferredUntil() const;
  bool tracks(const std::string& holder) const { return latches_.contains(holder); }
  std::size_t trackedHolderCount() const { return latches_.size(); }

  double rearmAfter() const { return rearmAfter_; }
  double forgetAfter() const { return forgetAfter_; }
  double minPromptInterval() const { return minPromptInterval_; }

  friend bool operator==(const MeetingMicSession&, const MeetingMicSession&) = default;

 private:
  struct Latch {
    std::optional<double> lastPromptedAt;
    std::optional<double> absentSince;
    double lastSeen = 0;
    bool rearmed = false;
    bool intervalElapsed = true;

    friend bool operator==(const Latch&, const Latch&) = default;
  };

  void trim();

  std::map<std::string, Latch, std::less<>> latches_;
  double rearmAfter_;
  double forgetAfter_;
  double minPromptInterval_;
};

}  // namespace klovi::app
