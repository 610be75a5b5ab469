// voice::HUDViewState: what the heads-up display of a capture draws: the
// indicator, its lines, the meter and the actions it offers. The session
// machine derives it from its state; the display itself decides nothing.
//
// Threading: plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "klovi/library/speech_model_wait.h"

namespace klovi::voice {

struct HUDViewState {
  // Recording, working, or a toast.
  enum class Indicator { recordDot, spinner, none };

  Indicator indicator = Indicator::none;
  std::string text;
  std::optional<std::string> detail;
  // 0..1; none hides the meter.
  std::optional<double> level;
  bool isError = false;
  // Shown under the detail.
  std::optional<std::string> keptAudioPath;
  // A close action, wired to the machine's dismissToast(): on a toast, and
  // while a finish waits for the speech model (closing stops that wait).
  bool isDismissible = false;
  // While a finish waits for the speech model after a failed download:
  // what it waits for (the detail says it in words).
  std::optional<library::SpeechModelWait> modelWait;
  // An Import action for keptAudioPath, wired to the machine's
  // importKeptAudio().
  bool offersImport = false;

  // The elapsed time of a capture: whole minutes, a colon, two-digit
  // seconds ("0:00", "1:15", "60:00"); a negative count shows 0:00.
  static std::string formatElapsed(std::int64_t seconds);

  friend bool operator==(const HUDViewState&, const HUDViewState&) = default;
};

}  // namespace klovi::voice
