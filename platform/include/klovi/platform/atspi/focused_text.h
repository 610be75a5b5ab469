// platform::atspi::FocusedText: the text field that has the keyboard focus
// in one application, reached over the desktop's accessibility bus
// (AT-SPI 2: the object's Text and EditableText interfaces), as a screen
// reader reaches it. GTK and Qt serve their text fields this way.
//
// Texts are UTF-8; a selection is counted in UTF-16 units of text(), the
// way the dictation side counts (each toolkit's own offsets, characters
// for GTK and UTF-16 units for Qt, are turned into those here).
//
// Threading: one object belongs to one thread at a time. Every call is one
// or a few round trips to the application, each given up after 2 s.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klovi::platform::atspi {

// UTF-16 units: lower up to (not including) upper.
struct TextSelection {
  long long lower = 0;
  long long upper = 0;
  bool operator==(const TextSelection&) const = default;
};

class FocusedText {
 public:
  virtual ~FocusedText() = default;

  // Whether text can be written into it: it offers EditableText, says it is
  // editable and not read-only. None when the application did not answer.
  virtual std::optional<bool> isWritable() = 0;

  // Its whole text, when it holds at most `maxCharacters` of the toolkit's
  // characters; none when it holds more, or it cannot be read.
  virtual std::optional<std::string> text(long long maxCharacters) = 0;

  // The first selection, or where the caret is as an empty one; none when
  // it has neither, or they cannot be read.
  virtual std::optional<TextSelection> selection() = 0;

  // Writes `text` over the selection (at the caret when nothing is
  // selected, at the end without a caret); true when the application
  // accepted every call. Whether the text landed is for the caller to see.
  virtual bool replaceSelection(std::string_view text) = 0;
};

}  // namespace klovi::platform::atspi
