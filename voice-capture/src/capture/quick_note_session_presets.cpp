/*
 * Supplies the fixed wording and timing for two kinds of voice capture, quick notes and dictation,
 * and works out how many level ticks fit in one capture poll. Each preset is a function-local
 * static, built on the first call and returned by const reference, so callers share one instance
 * and the reference stays valid until static destruction. The copy presets are independent of each
 * other, while the dictation timing starts from the quick note timing.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "klovi/voice/capture/quick_note_session_copy.h"
#include "klovi/voice/capture/quick_note_session_timing.h"

namespace klovi::voice {

const QuickNoteSessionCopy& QuickNoteSessionCopy::quickNote() {
  // Designated initializers must follow the declaration order of the fields, so a reordered struct
  // needs this list and the dictation one reordered too.
  static const QuickNoteSessionCopy kCopy{
      .noun = "quick note",
      .failedTitle = "Quick note failed",
      .busyTitle = "Quick note already in progress",
      .busyDetail =
          "Another quick note capture is starting or finishing elsewhere \u2014 try again in a "
          "moment.",
      .meetingRefusalDetail = "Stop the meeting recording before taking a quick note.",
      .cancelledTitle = "Quick note cancelled",
      .cancelledDetail =
          "A meeting recording started \u2014 meetings take over the microphone, so this note "
          "wasn't saved.",
      .finishingForQuitLabel = "Finishing your quick note\u2026",
      .deliveringLabel = "Saving\u2026",
      .deliveringQuitDetail = "Saving \u2014 Klovi will quit as soon as it lands.",
      .keptNotTranscribedTitle = "Quick note not transcribed \u2014 audio kept",
      .keptNotSavedTitle = "Quick note not saved \u2014 audio kept",
  };
  return kCopy;
}

const QuickNoteSessionCopy& QuickNoteSessionCopy::dictation() {
  // Nothing is inherited from the quick note copy, so a new field needs its text set here as well.
  static const QuickNoteSessionCopy kCopy{
      .noun = "dictation",
      .failedTitle = "Dictation failed",
      .busyTitle = "Voice capture already in progress",
      .busyDetail =
          "Another voice capture is starting or finishing elsewhere \u2014 try again in a moment.",
      .meetingRefusalDetail = "Stop the meeting recording before dictating.",
      .cancelledTitle = "Dictation cancelled",
      .cancelledDetail =
          "A meeting recording started \u2014 meetings take over the microphone, so "
          "this dictation wasn't inserted.",
      .finishingForQuitLabel = "Finishing your dictation\u2026",
      .deliveringLabel = "Inserting\u2026",
      .deliveringQuitDetail = "Inserting \u2014 Klovi will quit as soon as it lands.",
      .keptNotTranscribedTitle = "Dictation not transcribed \u2014 audio kept",
      .keptNotSavedTitle = "Dictation not inserted \u2014 audio kept",
  };
  return kCopy;
}

const QuickNoteSessionTiming& QuickNoteSessionTiming::quickNote() {
  static const QuickNoteSessionTiming kTiming{
      .captureTick = 1.0,
      .levelTick = 1.0 / 15.0,
      .modelPrepThreshold = 2.0,
      .successToastDuration = 2.5,
      .errorToastDuration = 6.0,
      .persistentToastCeiling = 600,
      .minimumHold = 0.4,
      .stopTailGrace = 1.0,
      .toggleStopTailGrace = std::nullopt,
      .quitGrace = 20,
      .quitCancelReserve = 8,
      .startingHUDDelay = 0.25,
  };
  return kTiming;
}

const QuickNoteSessionTiming& QuickNoteSessionTiming::dictation() {
  static const QuickNoteSessionTiming kTiming = [] {
    // Works on a copy, so the shared quick note preset stays untouched. Any value changed there
    // also reaches dictation, except the two tail graces replaced below.
    QuickNoteSessionTiming timing = quickNote();
    timing.stopTailGrace = dictationStopTailGrace;
    timing.toggleStopTailGrace = dictationToggleStopTailGrace;
    return timing;
  }();
  return kTiming;
}

std::int64_t QuickNoteSessionTiming::levelTicksPerCapturePoll() const {
  // Zero, negative, NaN and infinite ticks fall back to one; a bad level tick falls back to the
  // capture tick, giving a count of 1.
  const double c = captureTick > 0 && std::isfinite(captureTick) ? captureTick : 1.0;
  double l = levelTick > 0 && std::isfinite(levelTick) ? levelTick : c;
  // Raises tiny level ticks to the minimum, then caps at the capture tick so the ratio doesn't
  // drop below 1. With ticks of 1.0 and 1/15, and a minimum below 1/15, the result is 15.
  l = l <= minimumLevelTick ? std::min(c, minimumLevelTick) : std::min(c, l);
  const double ratio = std::floor(c / l);
  if (std::isnan(ratio) || ratio < 1) return 1;
  // 2^63 itself does not fit; anything from there on is the largest count.
  if (ratio >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  // The checks above keep the ratio in range, since casting an out-of-range double to an integer
  // is undefined.
  return static_cast<std::int64_t>(ratio);
}

}  // namespace klovi::voice
