/*
 * Turns a failed note load into one readable phrase, adding the byte count for an oversized copy
 * and the reason for an unreadable one; the other kinds carry no detail.
 */
#include "klovi/library/note_load_error.h"

#include <fmt/format.h>

namespace klovi::library {

std::string NoteLoadError::description() const {
  switch (kind) {
    case Kind::tooLarge:
      return fmt::format("the saved copy is {} bytes, over the read limit", bytes);
    case Kind::unreadable:
      return fmt::format("the saved copy could not be read ({})", reason);
    case Kind::hidden:
      return "the note is hidden (its audio or transcript was deleted in Klovi)";
    case Kind::notFound:
      return "no saved copy of that note";
  }
  return {};
}

}  // namespace klovi::library
