// app::QuickNoteSentPlacement: where a quick note sent to Apple Notes sits:
// in a note the application can show (its show target and the delivery
// join it came from), or somewhere in Apple Notes that is not known.
//
// A plain value: copyable, comparable (case, target and join).
#pragma once

#include "klovi/app/notes/note_opener.h"
#include "klovi/library/delivery_join.h"

namespace klovi::app {

struct QuickNoteSentPlacement {
  enum class Kind { appleNotes, appleNotesUnlocatable };
  Kind kind = Kind::appleNotesUnlocatable;
  NoteOpener::AppleNotesTarget target;  // appleNotes only
  library::DeliveryJoin join;           // appleNotes only

  friend bool operator==(const QuickNoteSentPlacement&, const QuickNoteSentPlacement&) = default;
};

}  // namespace klovi::app
