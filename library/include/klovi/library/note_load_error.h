// library::NoteLoadError: why a saved note of the library could not be
// loaded, shared by the recording index's lookup and the note text.
//
// Threading: a plain value.
#pragma once

#include <cstdint>
#include <string>

namespace klovi::library {

struct NoteLoadError {
  enum class Kind { tooLarge, unreadable, hidden, notFound };
  Kind kind = Kind::notFound;
  std::uint64_t bytes = 0;  // tooLarge
  std::string reason = {};  // unreadable

  // "the saved copy is N bytes, over the read limit", "the saved copy could
  // not be read (<reason>)", "the note is hidden (its audio or transcript
  // was deleted in Klovi)" or "no saved copy of that note".
  std::string description() const;

  friend bool operator==(const NoteLoadError&, const NoteLoadError&) = default;
};

}  // namespace klovi::library
