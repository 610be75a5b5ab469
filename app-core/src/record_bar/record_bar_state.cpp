/*
 * Builds the values the record bar shows, with one factory for each kind made here. Each starts
 * from a default state and fills in only what belongs to its kind, so nothing carries over from
 * the state before. RecordBarModel::tick picks the factory and swaps in the whole result.
 */
#include "klovi/app/record_bar/record_bar_state.h"

namespace klovi::app {

RecordBarState RecordBarState::recording(std::optional<std::int64_t> elapsed,
                                         std::optional<std::string> marker) {
  RecordBarState state;
  state.kind = Kind::recording;
  // Stays empty when the start time is unknown, which differs from zero seconds.
  state.elapsed = elapsed;
  state.marker = std::move(marker);
  return state;
}

RecordBarState RecordBarState::processing(std::string phase, std::optional<int> percent,
                                          std::optional<std::string> stage,
                                          std::optional<library::SpeechModelWait> modelWait) {
  RecordBarState state;
  state.kind = Kind::processing;
  state.phase = std::move(phase);
  state.percent = percent;
  state.stage = std::move(stage);
  state.modelWait = std::move(modelWait);
  return state;
}

RecordBarState RecordBarState::completed(RecordBarRun run) {
  RecordBarState state;
  state.kind = Kind::completed;
  state.run = std::move(run);
  return state;
}

RecordBarState RecordBarState::queued(RecordBarRun run) {
  RecordBarState state;
  state.kind = Kind::queued;
  state.run = std::move(run);
  return state;
}

RecordBarState RecordBarState::failed(std::string message) {
  RecordBarState state;
  state.kind = Kind::failed;
  state.message = std::move(message);
  return state;
}

}  // namespace klovi::app
