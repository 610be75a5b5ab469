/*
 * Boils an activity snapshot down to the one indicator the rail shows, with its spoken text and
 * pulse. Delivering markers are split by whether they have a hold: those without count as
 * processing, those with one as needing attention.
 */
#include "klovi/app/recording/recordings_activity_snapshot.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace klovi::app {

bool RecordingsActivitySnapshot::processing() const {
  return !live.empty() || std::any_of(delivering.begin(), delivering.end(),
                                      [this](const std::string& m) { return !holds.contains(m); });
}

bool RecordingsActivitySnapshot::needsAttention() const {
  return std::any_of(delivering.begin(), delivering.end(),
                     [this](const std::string& m) { return holds.contains(m); });
}

RecordingsRailIndicator RecordingsRailIndicator::resolve(const RecordingsActivitySnapshot& snapshot,
                                                         bool recordingsSelected,
                                                         bool motionAllowed) {
  // The order of these tests is the priority. Running work hides an unseen failure until it ends,
  // and a failure in turn hides a held delivery or a success.
  if (recordingsSelected) return {Kind::none, false};
  if (snapshot.processing()) return {Kind::processing, motionAllowed};
  if (snapshot.unseenFailure) return {Kind::failure, false};
  if (snapshot.needsAttention()) return {Kind::attention, false};
  if (snapshot.unseenSuccess) return {Kind::success, false};
  return {Kind::none, false};
}

std::optional<std::string_view> RecordingsRailIndicator::accessibilityValue() const {
  switch (kind) {
    case Kind::processing:
      return "Processing";
    case Kind::success:
      return "Finished";
    case Kind::failure:
      return "Failed";
    case Kind::attention:
      return "Needs attention";
    case Kind::none:
      break;
  }
  return std::nullopt;
}

double RecordingsRailIndicator::pulseOpacity(double t) {
  // A cosine between 1 and 0.4: t = 0 gives 1, half a period gives 1 - 0.3 * 2 = 0.4, and a full
  // period is back at 1.
  return 1 - 0.3 * (1 - std::cos(2 * std::numbers::pi * t / kPulsePeriod));
}

}  // namespace klovi::app
