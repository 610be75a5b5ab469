// app::UsageStats and UsageStatsAggregator: the figures of the usage card
// (how many notes, how many in the last seven days, total and average
// length, words, the user's share of the talking, the longest recording,
// the busiest weekday, the current and best daily streak, the first note),
// computed from the usage ledger <stateDir>/usage.jsonl.
//
// A note is a run line (no "event") that is not a piece of a split and
// either ended "ok", or was "queued" and is its marker's latest queued run
// with a later successful delivery event for that marker. Runs a scenario
// line tags are left out. Days and weekdays are those of the calendar in the
// given time zone, so a streak over a daylight-saving change still counts
// each calendar day once.
//
// Threading: plain values; aggregate() blocks on one file read and belongs
// off the main thread. No lock is taken: a line being appended while the
// ledger is read is at most left out.
#pragma once

#include <optional>
#include <string>

#include "klovi/app/env/app_environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/time_zone.h"

namespace klovi::app {

struct UsageStats {
  long long noteCount = 0;
  long long notesThisWeek = 0;  // within the last 604,800 seconds
  double totalSeconds = 0;
  long long totalWords = 0;
  std::optional<double> talkRatioMe;  // 0..1
  double avgSeconds = 0;
  double longestSeconds = 0;
  std::optional<double> longestDate;  // seconds since 1970-01-01 UTC
  std::optional<int> busiestWeekday;  // 1 = Sunday ... 7 = Saturday
  long long currentStreak = 0;        // days, ending today or yesterday
  long long bestStreak = 0;
  std::optional<double> since;  // the earliest note, seconds since 1970

  static const UsageStats& empty();
  bool isEmpty() const { return noteCount == 0; }

  friend bool operator==(const UsageStats&, const UsageStats&) = default;
};

class UsageStatsAggregator {
 public:
  // The ledger is read within its last kReadCap bytes.
  static constexpr std::uint64_t kReadCap = 16'777'216;
  // Seconds and word counts above this count as it.
  static constexpr double kClampMax = 10'000'000;
  static constexpr double kWeekSeconds = 604'800;

  // `fs` must outlive the aggregator; only env.stateDir is used.
  UsageStatsAggregator(platform::FileSystem& fs, const AppEnvironment& env);

  // The figures as of `now` (seconds since 1970-01-01 UTC), days counted in
  // `zone`. Never fails: a missing, unreadable or irregular ledger (a
  // symbolic link included) or one without notes gives UsageStats::empty();
  // undecodable lines are skipped.
  UsageStats aggregate(double now, const platform::TimeZone& zone) const;

 private:
  platform::FileSystem& fs_;
  std::string stateDir_;
};

}  // namespace klovi::app
