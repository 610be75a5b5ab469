// ObsidianNoteText: the marker comment that marks where one recording's
// block belongs in a note, and the rule that puts a block there (or at the
// end of the note when the marker is missing).
//
// The marker comment of an id is "<!-- " + id + " -->", the id inserted as
// it is, without escaping.
//
// Threading: pure text functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace klovi::delivery {

class ObsidianNoteText {
 public:
  ObsidianNoteText() = delete;

  enum class InsertOutcome { replaced, appended };

  struct Inserted {
    std::string text;
    InsertOutcome outcome;
    friend bool operator==(const Inserted&, const Inserted&) = default;
  };

  // "replaced" or "appended".
  static std::string_view rawValue(InsertOutcome outcome);

  // "<!-- " + markerId + " -->".
  static std::string marker(std::string_view markerId);

  // `text`, a line feed unless it already ends with one, one more line feed,
  // `body`, a line feed unless it already ends with one: the block follows
  // one empty line and the result ends with one line feed. An empty `text`
  // gives `body` alone (with its line feed): no empty line opens the note.
  static std::string appended(std::string_view text, std::string_view body);

  // The first marker comment of `markerId` in `text` replaced by `body`
  // (only that occurrence, not the rest of its line): outcome replaced.
  // Without a marker: appended(text, body), outcome appended.
  static Inserted inserted(std::string_view text, std::string_view markerId, std::string_view body);
};

}  // namespace klovi::delivery
