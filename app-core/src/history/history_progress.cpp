/*
 * Builds the state of a history row that is running, held or stopped, and words it for display.
 * The factories build on one another: held() starts from delivering() and adds the hold, so a held
 * row counts as delivering too. label() and detail() rank these states the same way, a stop first,
 * then a hold, a delivery and a wait for the speech model.
 */
#include "klovi/app/history/history_progress.h"

#include <utility>

#include "klovi/library/pipeline_phase.h"

namespace klovi::app {

HistoryProgress::HistoryProgress(std::string phase, std::optional<int> percent,
                                 std::optional<std::string> stage, std::optional<std::string> input,
                                 std::optional<library::SpeechModelWait> modelWait,
                                 std::int32_t pid)
    : phase(std::move(phase)),
      percent(percent),
      stage(std::move(stage)),
      input(std::move(input)),
      modelWait(std::move(modelWait)),
      pid(pid) {}

HistoryProgress HistoryProgress::delivering() {
  HistoryProgress progress("delivering", std::nullopt, std::nullopt, std::nullopt);
  progress.isDelivering = true;
  return progress;
}

HistoryProgress HistoryProgress::waitingForAccess() {
  return held(DeliveryHold{.kind = DeliveryHold::Kind::appleNotesAccess});
}

HistoryProgress HistoryProgress::held(DeliveryHold hold) {
  HistoryProgress progress = delivering();
  progress.hold = hold;
  return progress;
}

HistoryProgress HistoryProgress::stopped(std::optional<std::string> input) {
  HistoryProgress progress("stopped", std::nullopt, std::nullopt, std::move(input));
  progress.isStopped = true;
  return progress;
}

bool HistoryProgress::isWaitingForAccess() const {
  return hold && hold->kind == DeliveryHold::Kind::appleNotesAccess;
}

std::string HistoryProgress::label() const {
  // A held row has isDelivering set as well, so the hold decides before that flag is read: a
  // paused hold with 3 attempts reads "Paused after 3 attempts", not the delivering label.
  if (isStopped) return std::string(kStoppedLabel);
  if (!hold) {
    if (isDelivering) return std::string(kDeliveringLabel);
    if (modelWait) return std::string(kWaitingForModelLabel);
    std::optional<std::string_view> stageText;
    if (stage) stageText = *stage;
    return library::PipelinePhase::label(phase, percent, stageText);
  }
  switch (hold->kind) {
    case DeliveryHold::Kind::appleNotesAccess:
      return std::string(kWaitingForAccessLabel);
    case DeliveryHold::Kind::notionConnectionLost:
      return "Notion connection lost";
    case DeliveryHold::Kind::paused:
      break;
  }
  // The plural stays for a single attempt too.
  return "Paused after " + std::to_string(hold->attempts) + " attempts";
}

std::optional<std::string> HistoryProgress::detail() const {
  // The sentence is given only where label() shows the model wait; a state that outranks the wait
  // there hides it here too.
  if (!modelWait || hold || isDelivering || isStopped) return std::nullopt;
  return modelWait->sentence() +
         " Stop processing from this row's \u2026 menu: the recording is kept.";
}

}  // namespace klovi::app
