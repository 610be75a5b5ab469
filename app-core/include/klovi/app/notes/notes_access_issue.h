// app::NotesAccessIssue: the Apple Notes access problem the user must fix.
// Its texts are given with the permission gate (notes_automation_gate.h).
//
// A plain value; any thread.
#pragma once

namespace klovi::app {

enum class NotesAccessIssue {
  turnedOff,   // automation access to Notes is turned off
  neverAsked,  // access was never requested
};

}  // namespace klovi::app
