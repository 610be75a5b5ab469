// app::QuickNoteSilenceStopSetting: how long a press-to-start quick note or
// dictation may hear only silence before it stops on its own, which loudness
// counts as silence, and the rules of the settings row (a switch with a
// seconds stepper that remembers the last duration while the switch is off).
//
// Threading: constants and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace klovi::app {

class QuickNoteSilenceStopSetting {
 public:
  QuickNoteSilenceStopSetting() = delete;

  static constexpr std::string_view kEnvKey = "KLOVI_QUICKNOTE_AUTO_STOP_SILENCE_SECONDS";
  static constexpr std::string_view kThresholdEnvKey = "SILENCE_THRESHOLD_DB";
  static constexpr std::int64_t kDefaultSeconds = 30;
  static constexpr std::int64_t kMaximumSeconds = 600;
  static constexpr std::int64_t kStepperMin = 10;
  static constexpr std::int64_t kStepperMax = 600;
  static constexpr std::int64_t kStepperStep = 5;
  static constexpr double kDefaultThresholdDB = -35.0;
  static constexpr std::string_view kLabel = "Stop after a stretch of silence";
  static constexpr std::string_view kCaption =
      "In press-to-start mode, a quick note or dictation that hears only silence for this long "
      "stops and lands as usual. Hold to talk never stops on its own. Meetings use their own "
      "setting under Recordings.";

  // Whole seconds, 0 meaning off. White space and line breaks around the
  // value are ignored; missing, blank or not a plain decimal integer (an
  // optional sign, digits, no overflow) gives 30; a number is clamped to
  // 0...600.
  static std::int64_t seconds(std::optional<std::string_view> rawValue);

  // The text to store: the seconds clamped to 0...600, in decimal.
  static std::string rawValue(std::int64_t seconds);

  // The silence threshold as a linear amplitude (1 = full scale). Missing or
  // blank gives the amplitude of -35 dB; a value that is not a finite
  // negative number gives none; below -120 dB counts as -120 dB.
  static std::optional<double> thresholdAmplitude(std::optional<std::string_view> rawValue);

  // The row's switch and stepper.
  static bool isEnabled(std::int64_t seconds) { return seconds > 0; }
  static std::int64_t remembered(std::int64_t stored);
  static std::int64_t seconds(bool enabled, std::int64_t remembered);
  static std::int64_t shownSeconds(std::int64_t stored, std::int64_t remembered);
  struct Range {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    friend bool operator==(const Range&, const Range&) = default;
  };
  static Range stepperRange(std::int64_t showing);
  static std::int64_t stepped(std::int64_t value);
  static std::int64_t storedAfterStep(std::int64_t value, std::int64_t currentlyStored);
};

}  // namespace klovi::app
