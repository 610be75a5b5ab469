// app::NoteAtClick: the answer of every click-time note resolution of the
// history actions: the value the action needs, or why there is none (the
// note's file had moved and the search found none or several, or the row
// has nothing to work on).
//
// Threading: a plain value; any thread.
#pragma once

#include <optional>
#include <utility>

#include "klovi/app/notes/moved_note.h"

namespace klovi::app {

template <typename Value>
struct NoteAtClick {
  enum class Kind { ready, missing, unavailable };

  Kind kind = Kind::unavailable;
  std::optional<Value> value;                        // ready
  MovedNote::Miss miss = MovedNote::Miss::notFound;  // missing

  static NoteAtClick ready(Value value) { return {Kind::ready, std::move(value), {}}; }
  static NoteAtClick missing(MovedNote::Miss miss) { return {Kind::missing, std::nullopt, miss}; }
  static NoteAtClick unavailable() { return {Kind::unavailable, std::nullopt, {}}; }

  friend bool operator==(const NoteAtClick&, const NoteAtClick&) = default;
};

}  // namespace klovi::app
