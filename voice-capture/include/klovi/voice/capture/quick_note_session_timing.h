// voice::QuickNoteSessionTiming: the timing set of one capture session
// machine, every value in seconds. Each feature supplies a whole set (no
// value has a default but `toggleStopTailGrace`, absent unless the set gives
// it); dictation's is DictationSession::timing().
//
// Plain value; any thread.
#pragma once

#include <optional>

namespace klovi::voice {

struct QuickNoteSessionTiming {
  // How often the elapsed time and the level meter refresh.
  double captureTick;
  double levelTick;
  // A finish still preparing its model after this long says so.
  double modelPrepThreshold;
  double successToastDuration;
  double errorToastDuration;
  // The longest a toast that waits for the user stays up.
  double persistentToastCeiling;
  // A press shorter than this is not a capture.
  double minimumHold;
  // Audio still recorded after a hold's release, and after a toggle's
  // second press (absent: the hold's tail applies).
  double stopTailGrace;
  std::optional<double> toggleStopTailGrace;
  // What a quit waits for a finishing capture, and the part of it kept for
  // cancelling one that did not finish.
  double quitGrace;
  double quitCancelReserve;
  // The display stays hidden while a start takes less than this.
  double startingHUDDelay;

  friend bool operator==(const QuickNoteSessionTiming&, const QuickNoteSessionTiming&) = default;
};

}  // namespace klovi::voice
