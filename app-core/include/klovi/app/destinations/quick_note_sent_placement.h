// app::QuickNoteSentPlacement: where a quick note sent to Apple Notes sits:
// in a note the application can show (its show target and the delivery
// join it came from), or somewhere in Apple Notes that is not known.
//
// A plain value: copyable, comparable (case, target and join).
#pragma once

#include <optional>

#include "klovi/app/notes/note_opener.h"
#include "klovi/library/delivery_join.h"

namespace klovi::app {

struct QuickNoteSentPlacement {
  enum class Kind { appleNotes, appleNotesUnlocatable };

  Kind kind = Kind::appleNotesUnlocatable;
  std::optional<NoteOpener::AppleNotesTarget> target;  // appleNotes only
  std::optional<library::DeliveryJoin> join;           // appleNotes only

  static QuickNoteSentPlacement appleNotes(NoteOpener::AppleNotesTarget target,
                                           library::DeliveryJoin join) {
    return {Kind::appleNotes, std::move(target), std::move(join)};
  }
  static QuickNoteSentPlacement appleNotesUnlocatable() { return {}; }

  friend bool operator==(const QuickNoteSentPlacement&, const QuickNoteSentPlacement&) = default;
};

}  // namespace klovi::app
