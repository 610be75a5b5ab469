// app::StatsBlurb: the one short line of facts a finished recording's row
// and its delivery notification show: how long it was, how many words it
// has and, when the speakers were told apart, how the talking was shared
// ("12 min · 1840 words · you 40% / others 60%").
//
// Threading: a pure function; any thread.
#pragma once

#include <optional>
#include <string>

namespace klovi::app::StatsBlurb {

// Durations and talk times above this many seconds (100 days) count as it.
inline constexpr double kMaxSeconds = 8'640'000;

// The line, its parts joined by " · ": the duration rounded to whole
// seconds ("42s" up to 59 seconds, else whole minutes, at least 1, "3 min"),
// the word count in plain digits and " words" (for every count), then, with
// `hasSpeakers` and some talking, "you P% / others Q%". None when there is
// nothing to say: no words and a duration of 0, not a number or negative.
// Values that are not numbers, infinite or negative never trap: they count
// as 0 (a negative word count as 0 words).
std::optional<std::string> text(double durationSec, long long words, double talkSecMe,
                                double talkSecOthers, bool hasSpeakers);

}  // namespace klovi::app::StatsBlurb
