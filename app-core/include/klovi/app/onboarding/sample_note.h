// app::SampleNote: the two fixed texts of the first-note screen: a finished
// meeting note laid out as a delivered one (so the user knows what to
// expect) and a script to read aloud for the first recording, which yields
// one action item, one decision and one open question.
//
// Constants; any thread.
#pragma once

#include <string_view>

namespace klovi::app {

struct SampleNote {
  static std::string_view markdown();
  static std::string_view readAloudScript();
};

}  // namespace klovi::app
