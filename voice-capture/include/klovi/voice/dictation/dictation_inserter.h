// Puts one piece of dictated text into the front application, or refuses
// and says why. It checks that there is text, that secure keyboard entry
// does not protect the front application and that it may post events; then
// it tries the preferred strategy and, when that fails, the others, making
// sure before each fallback that secure input still allows it and that the
// front application is the one it started with. Typing that is stopped
// part-way (the focus moved, another client took the keyboard) is refused
// with how far it got, and nothing falls back after it: the application
// already holds part of the text. Typing that fails part-way for another
// reason (the server refused its events) leaves what it typed where it is,
// and the fallbacks put in only the rest, so no part goes in twice; the
// result says how much typing put in. A paste saves the clipboard first
// and puts it back after a short delay.
//
// The system is reached only through DictationInsertionOS: the live set
// (live_insertion_os.h), the inert one, or a test's.
//
// Threads: insert() runs on the caller's (background) thread and blocks
// only in `sleep`; one inserter may be called from several threads (it
// holds no state between calls, and does not serialise them).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/voice/dictation/dictation_insertion_result.h"
#include "klovi/voice/dictation/secure_input_policy.h"

namespace klovi::voice {

// How typing a text went.
struct TypingOutcome {
  enum class End {
    // Every character went to the application.
    finished,
    // The key events could not be made, or the server refused them after
    // `typed` characters had gone out (0: nothing was typed).
    failed,
    // Stopped before keys would have gone to another window (or to none).
    focusMoved,
    // Stopped before keys would have gone to another client that holds
    // the keyboard.
    keyboardTaken,
  };
  End end;
  // Characters (code points) of the text that were typed.
  std::size_t typed = 0;
  bool operator==(const TypingOutcome&) const = default;
};

// The ten operations the inserter stands on; each callable from any
// thread.
struct DictationInsertionOS {
  std::function<SecureInputState()> secureInputState;
  std::function<bool()> isAccessibilityTrusted;
  std::function<std::optional<DictationInsertionTarget>()> frontmostApp;
  // Nothing when the clipboard may not or could not be read consistently.
  std::function<std::optional<PasteboardSnapshot>()> pasteboardSnapshot;
  std::function<bool(const std::string&)> pasteboardWrite;
  std::function<bool(const PasteboardSnapshot&)> pasteboardRestore;
  std::function<bool()> postPasteShortcut;
  // True only when the insertion was verified.
  std::function<bool(const std::string&)> accessibilityInsert;
  // Types the text, stopping at once when the keys would go elsewhere.
  std::function<TypingOutcome(const std::string&)> typeText;
  std::function<void(double seconds)> sleep;
};

class DictationInserting {
 public:
  virtual ~DictationInserting() = default;
  // Inserts `text` (trimmed of white space at both ends) with `preferred`
  // tried first. Never fails: every outcome is a result.
  virtual DictationInsertionResult insert(std::string_view text,
                                          DictationInsertionStrategy preferred) = 0;
};

class DictationInserter final : public DictationInserting {
 public:
  // `restoreDelay`: seconds between the paste shortcut and the clipboard's
  // restore (the live inserters use 0.3).
  DictationInserter(DictationInsertionOS os, double restoreDelay)
      : os_(std::move(os)), restoreDelay_(restoreDelay) {}

  DictationInsertionResult insert(std::string_view text,
                                  DictationInsertionStrategy preferred) override;

 private:
  // Whether the paste landed; `restored` says whether the clipboard is back.
  bool paste(const std::string& text, bool& restored);
  // The refusal for typing stopped part-way, `typed` characters in.
  DictationRefusal stopped(const TypingOutcome& typed, const std::string& text,
                           const DictationInsertionTarget& from);

  DictationInsertionOS os_;
  double restoreDelay_;
};

}  // namespace klovi::voice
