// app::HistoryProgress: what a history row shows while its recording is
// still being processed or its note is still being delivered: the
// pipeline's phase and percent, or the delivery and why it is held, or that
// its run was stopped, and the one-line label of the row.
//
// Threading: a plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/recording/recordings_activity_snapshot.h"
#include "klovi/library/speech_model_wait.h"

namespace klovi::app {

struct HistoryProgress {
  static constexpr std::string_view kDeliveringLabel = "Delivering to Apple Notes\u2026";
  static constexpr std::string_view kWaitingForAccessLabel = "Waiting for Apple Notes access";

  static constexpr std::string_view kWaitingForModelLabel = "Waiting for the speech model\u2026";
  static constexpr std::string_view kStoppedLabel = "Stopped";

  // A pipeline run: not delivering, no hold; `pid` is the run's process
  // (0: unknown), `modelWait` its engine's wait for the speech model.
  HistoryProgress(std::string phase, std::optional<int> percent, std::optional<std::string> stage,
                  std::optional<std::string> input,
                  std::optional<library::SpeechModelWait> modelWait = std::nullopt,
                  std::int32_t pid = 0);

  // The application is delivering the row's note.
  static HistoryProgress delivering();
  // Delivering, held until Apple Notes may be used.
  static HistoryProgress waitingForAccess();
  // Delivering, held for `hold`.
  static HistoryProgress held(DeliveryHold hold);
  // A run that was stopped and has ended (its input, the file it imported,
  // kept): no process, nothing running.
  static HistoryProgress stopped(std::optional<std::string> input);

  std::string phase;
  std::optional<int> percent;
  std::optional<std::string> stage;
  std::optional<std::string> input;  // the file being imported
  bool isDelivering = false;
  std::optional<DeliveryHold> hold;
  std::optional<library::SpeechModelWait> modelWait;
  std::int32_t pid = 0;
  bool isStopped = false;

  bool isWaitingForAccess() const;
  bool showsSpinner() const { return !hold.has_value() && !isStopped; }
  // kStoppedLabel for a stopped run, the delivering label,
  // kWaitingForModelLabel while the engine waits for its speech model, the
  // pipeline's label, or the hold's sentence.
  std::string label() const;
  // What the row says under its label: while the engine waits for the
  // speech model, what it waits for and what ends the wait, and that the
  // row's menu stops it; none otherwise.
  std::optional<std::string> detail() const;

  friend bool operator==(const HistoryProgress&, const HistoryProgress&) = default;
};

}  // namespace klovi::app
