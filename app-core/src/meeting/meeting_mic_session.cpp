/*
 * Remembers which applications were already noticed on the microphone, so that one call does not
 * prompt twice. latch() and markPrompted() add holders, and observe() ages them with each
 * snapshot. A prompted holder may prompt again after an absence of rearmAfter_ and a return, once
 * minPromptInterval_ has also passed; an absence of forgetAfter_ removes it, and it then counts as
 * new. Times are in seconds and must come from one clock.
 */
#include "klovi/app/meeting/meeting_mic_session.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

namespace klovi::app {
namespace {

// A negative or non-finite setting becomes infinity, which no finite gap reaches, so the step it
// governs never happens.
double interval(double seconds) {
  if (std::isnan(seconds) || std::isinf(seconds) || seconds < 0) {
    return std::numeric_limits<double>::infinity();
  }
  return seconds;
}

// Whether `later - earlier` is a finite number of at least `least`.
bool atLeast(double earlier, double later, double least) {
  const double gap = later - earlier;
  return std::isfinite(gap) && gap >= least;
}

}  // namespace

MeetingMicSession::MeetingMicSession(double rearmAfter, double forgetAfter,
                                     double minPromptInterval)
    : rearmAfter_(interval(rearmAfter)),
      forgetAfter_(interval(forgetAfter)),
      minPromptInterval_(interval(minPromptInterval)) {}

void MeetingMicSession::observe(const std::optional<AppIdSet>& holders,
                                const std::optional<AppIdSet>& within, double now) {
  // nullopt is no judgement and changes nothing, while an empty set marks every holder in scope as
  // absent.
  if (!holders) return;
  for (auto it = latches_.begin(); it != latches_.end();) {
    Latch& latch = it->second;
    // Checked ahead of the scope test, so the interval also runs out for holders this snapshot
    // cannot speak about.
    if (latch.lastPromptedAt && atLeast(*latch.lastPromptedAt, now, minPromptInterval_)) {
      latch.intervalElapsed = true;
    }
    if (within && !within->contains(it->first)) {
      ++it;
      continue;
    }
    if (holders->contains(it->first)) {
      if (latch.absentSince) {
        // With limits of 60 and 600, a holder absent since 100 is merely present again at 130,
        // rearmed at 200 and erased at 700.
        const double gap = now - *latch.absentSince;
        if (std::isfinite(gap) && gap >= forgetAfter_) {
          // Back after so long that it counts as new.
          it = latches_.erase(it);
          continue;
        }
        if (std::isfinite(gap) && gap >= rearmAfter_) latch.rearmed = true;
        latch.absentSince.reset();
      }
      latch.lastSeen = now;
    } else {
      // Keeps the first moment of absence; moving it each round would put forgetAfter_ out of
      // reach.
      if (!latch.absentSince) latch.absentSince = now;
      if (atLeast(*latch.absentSince, now, forgetAfter_)) {
        it = latches_.erase(it);
        continue;
      }
    }
    ++it;
  }
  trim();
}

// Clears the rearmed mark but keeps the time of the last prompt, so the minimum interval goes on
// counting.
void MeetingMicSession::latch(const AppIdSet& holders, double now) {
  for (const auto& holder : holders) {
    Latch& latch = latches_[holder];
    latch.absentSince.reset();
    latch.lastSeen = now;
    latch.rearmed = false;
  }
  trim();
}

void MeetingMicSession::markPrompted(const std::string& holder, double now) {
  latch({holder}, now);
  // The entry is sure to exist: latch() has just marked it present, and trim() drops absent
  // holders only.
  Latch& latch = latches_[holder];
  latch.lastPromptedAt = now;
  latch.intervalElapsed = false;
}

bool MeetingMicSession::mayPrompt(const std::string& holder) const {
  const auto it = latches_.find(holder);
  return it == latches_.end() || (it->second.rearmed && it->second.intervalElapsed);
}

// Must stay the exact opposite of mayPrompt(): a holder is listed here just when that would refuse
// it.
AppIdSet MeetingMicSession::latchedHolders() const {
  AppIdSet latched;
  for (const auto& [holder, latch] : latches_) {
    if (!(latch.rearmed && latch.intervalElapsed)) latched.insert(holder);
  }
  return latched;
}

// The earliest moment at which a present, rearmed holder is free of the interval: prompts at 100
// and 250 with an interval of 300 give 400.
std::optional<double> MeetingMicSession::deferredUntil() const {
  if (!std::isfinite(minPromptInterval_)) return std::nullopt;
  std::optional<double> earliest;
  for (const auto& [holder, latch] : latches_) {
    if (!latch.rearmed || latch.intervalElapsed || latch.absentSince || !latch.lastPromptedAt) {
      continue;
    }
    const double due = *latch.lastPromptedAt + minPromptInterval_;
    if (!earliest || due < *earliest) earliest = due;
  }
  return earliest;
}

void MeetingMicSession::trim() {
  if (latches_.size() <= kMaxLatches) return;
  // Only absent holders are dropped, longest unseen first; present ones
  // stay even when that leaves the table above the limit.
  std::vector<std::pair<double, std::string>> absent;
  for (const auto& [holder, latch] : latches_) {
    if (latch.absentSince) absent.emplace_back(latch.lastSeen, holder);
  }
  std::sort(absent.begin(), absent.end());
  const std::size_t excess = latches_.size() - kMaxLatches;
  for (std::size_t i = 0; i < absent.size() && i < excess; ++i) latches_.erase(absent[i].second);
}

}  // namespace klovi::app
