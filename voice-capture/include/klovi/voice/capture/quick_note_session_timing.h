// voice::QuickNoteSessionTiming: the timing set of one capture session
// machine, every value in seconds. Each feature supplies a whole set (no
// value has a default but `toggleStopTailGrace`, absent unless the set gives
// it): quickNote() or dictation() (also DictationSession::timing()),
// copied and adjusted where a caller needs to. The machine names this type
// QuickNoteSessionMachine::Timing.
//
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace klovi::voice {

struct QuickNoteSessionTiming {
  // How often a capture asks whether its recorder still runs, and how often
  // the level meter (and the elapsed time) refresh.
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

  static constexpr double dictationStopTailGrace = 0.3;
  static constexpr double dictationToggleStopTailGrace = 1.0;
  // Every tail grace is cut to 0...2 s.
  static constexpr double maximumStopTailGrace = 2.0;
  static constexpr double minimumLevelTick = 1.0 / 60.0;

  // The presets; built once, live for the whole process. Quick notes keep
  // the recorder 1 s after either stop; dictation 0.3 s after a hold's
  // release and 1 s after a second press.
  static const QuickNoteSessionTiming& quickNote();
  static const QuickNoteSessionTiming& dictation();

  // Level ticks per recorder poll: captureTick over levelTick, each taken
  // as 1 s (captureTick) or captureTick (levelTick) when not positive and
  // finite, levelTick never below 1/60 s nor above captureTick; at least 1,
  // the largest integer when it overflows. 15 with the presets.
  std::int64_t levelTicksPerCapturePoll() const;

  friend bool operator==(const QuickNoteSessionTiming&, const QuickNoteSessionTiming&) = default;
};

}  // namespace klovi::voice
