/*
 * Turns the recording state and a busy flag into the button's title, symbol, action and help text.
 */
#include "klovi/app/record_bar/rail_record_control.h"

namespace klovi::app {

RailRecordControl RailRecordControl::resolve(const RecordBarState& state, bool busy) {
  const bool recording = state.kind == RecordBarState::Kind::recording;
  RailRecordControl control;
  control.isRecording = recording;
  control.enabled = !busy;
  if (recording) {
    control.title = "Stop recording";
    control.systemImage = "stop.fill";
    // While busy, the title and symbol still follow the recording state, but the action is none,
    // so a press has nothing to run.
    control.action = busy ? Action::none : Action::stop;
    control.help = "Stop the recording that is running.";
  } else {
    control.title = "Start recording";
    control.systemImage = "record.circle";
    control.action = busy ? Action::none : Action::start;
    control.help = "Start a meeting recording, the same as the menu bar's Start.";
  }
  // Comes last because it replaces the help chosen above.
  if (busy) control.help = "Klovi is working on a recording\u2026";
  return control;
}

}  // namespace klovi::app
