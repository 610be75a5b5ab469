// app::RailRecordControl: the rail's record button as a value (title,
// symbol, the action a click sends, enabled, help, whether a recording is
// live), a pure function of the record bar's state and busy flag. The
// symbol names are data for the interface.
//
// Threading: a plain value and a pure function; any thread.
#pragma once

#include <string>

#include "klovi/app/record_bar/record_bar_state.h"

namespace klovi::app {

struct RailRecordControl {
  enum class Action { start, stop, none };

  std::string title;
  std::string systemImage;
  Action action = Action::none;
  bool enabled = false;
  std::string help;
  bool isRecording = false;

  static RailRecordControl resolve(const RecordBarState& state, bool busy);

  friend bool operator==(const RailRecordControl&, const RailRecordControl&) = default;
};

}  // namespace klovi::app
