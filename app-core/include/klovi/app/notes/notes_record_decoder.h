// app::NotesRecordDecoder: strict readers of the Notes bridge's replies
// into the records of the Notes automation, and the stamp wire form both
// sides share. "None" always means the reply cannot be read; nothing is
// ever read in part.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/notes/apple_event_descriptor.h"
#include "klovi/delivery/notes/notes_automation.h"

namespace klovi::app {

struct NotesRecordDecoder {
  // A text as a one-text list; a list whose items are all texts as those
  // texts; none for an empty list or any item that is not a text.
  static std::optional<std::vector<std::string>> strings(const AppleEventDescriptor& descriptor);
  // A list whose every item gives `width` strings, the first not empty; an
  // empty list gives no rows.
  static std::optional<std::vector<std::vector<std::string>>> rows(
      const AppleEventDescriptor& descriptor, size_t width);
  // "true" or "false" in any letter case.
  static std::optional<bool> strictBool(std::string_view text);
  // "<quotient>|<remainder>" read back: whole seconds, or none.
  static std::optional<int64_t> epoch(std::string_view text);
  // The wire form of `seconds`; a negative value counts as 0.
  static std::string epochWire(int64_t seconds);
  // The store identifier inside an "x-coredata://<uuid>/..." id; empty
  // without the prefix.
  static std::string storeUUID(std::string_view noteId);
  // A note record of 9 fields as a snapshot.
  static std::optional<delivery::NotesNoteSnapshot> make(std::vector<std::string> fields);
  // A list descriptor holding one note record (taken apart, not copied).
  static std::optional<delivery::NotesNoteSnapshot> note(AppleEventDescriptor descriptor);
  // A list of note records, all readable.
  static std::optional<std::vector<delivery::NotesNoteSnapshot>> notesStrict(
      const AppleEventDescriptor& descriptor);
  // Whether the reply is the one-text list "klovi-cas-conflict".
  static bool isConflictMarker(const AppleEventDescriptor& descriptor);
};

}  // namespace klovi::app
