// app::RecordingsActivitySnapshot, DeliveryHold and RecordingsRailIndicator:
// what the badge of the rail's Recordings item shows: runs being processed
// or finishing, notes still on their way (and whether one is held back),
// and finished runs the user has not seen yet.
//
// Threading: plain values and pure functions; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/library/pipeline_inflight_reader.h"

namespace klovi::app {

// Why an undelivered note is held back.
struct DeliveryHold {
  enum class Kind { paused, appleNotesAccess, notionConnectionLost };

  Kind kind = Kind::paused;
  int attempts = 0;  // paused only

  friend bool operator==(const DeliveryHold&, const DeliveryHold&) = default;
};

struct RecordingsActivitySnapshot {
  std::vector<library::PipelineInflightRun> live;
  std::vector<library::PipelineInflightRun> finishing;  // newest recordedAt first
  // The markers of finishing runs whose run file says they were stopped,
  // in marker order.
  std::vector<std::string> stopped;
  std::vector<std::string> delivering;        // newest marker time first
  std::map<std::string, DeliveryHold> holds;  // of delivering markers only
  bool unseenSuccess = false;
  bool unseenFailure = false;

  // A run is live, or a delivering run has no hold.
  bool processing() const;
  // A delivering run is held.
  bool needsAttention() const;

  friend bool operator==(const RecordingsActivitySnapshot&,
                         const RecordingsActivitySnapshot&) = default;
};

struct RecordingsRailIndicator {
  enum class Kind { processing, none, success, failure, attention };

  static constexpr double kPulsePeriod = 2.4;
  static constexpr double kSteadyOpacity = 1.0;

  Kind kind = Kind::none;
  bool pulses = false;  // processing only

  // Nothing while the Recordings tab is selected; else processing (pulsing
  // when motion is allowed), then an unseen failure, a held delivery, an
  // unseen success, in that order.
  static RecordingsRailIndicator resolve(const RecordingsActivitySnapshot& snapshot,
                                         bool recordingsSelected, bool motionAllowed);
  // "Processing", "Finished", "Failed", "Needs attention"; none for none.
  std::optional<std::string_view> accessibilityValue() const;
  // From 1.0 down to 0.4 and back once per period.
  static double pulseOpacity(double t);

  friend bool operator==(const RecordingsRailIndicator&, const RecordingsRailIndicator&) = default;
};

}  // namespace klovi::app
