// Puts one piece of dictated text into the front application, or refuses
// and says why. It reads the front application once, at the start,
// together with the window that holds the keyboard focus: every strategy
// sends its keys (and writes its text) only there, and only while the
// focus is still there. It checks that there is text, that secure keyboard
// entry does not protect the front application and that it may post
// events; then it tries the preferred strategy and, when that fails, the
// others, making sure before each fallback that secure input still allows
// it and that the front application is the one it started with. Typing
// that is stopped (the focus moved, another client took the keyboard),
// before its first key or part-way, is refused with how far it got, and
// nothing falls back after it: the application may already hold part of
// the text. A paste shortcut or an accessibility write that the focus has
// left sends nothing, and whatever follows it is aimed at the same window.
// Typing that fails part-way for another reason (the server refused its
// events) leaves what it typed where it is, and the fallbacks put in only
// the rest, so no part goes in twice; the result says how much typing put
// in. A paste saves the clipboard first and puts it back after a short
// delay, or at once when the shortcut did not go out.
//
// The system is reached only through DictationInsertionOS: the live set
// (live_insertion_os.h), the inert one, or a test's.
//
// Threads: insert() runs on the caller's (background) thread and blocks
// only in `sleep`; one inserter may be called from several threads (it
// holds no state between calls, and does not serialise them).
#pragma once

#include <cstddef>
#include <cstdint>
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

// One read of the front: the application in front, and the window that
// holds the keyboard focus, read together so that the one names the other.
struct FrontRead {
  // From the application alone (as a scripted set reads it): it names no
  // window, and keys aimed by it go nowhere.
  FrontRead(std::optional<DictationInsertionTarget> app = std::nullopt, std::uint64_t window = 0)
      : app(std::move(app)), window(window) {}

  // Nothing when no application can be named.
  std::optional<DictationInsertionTarget> app;
  // Where keys went, as the operations name windows; 0: nowhere, or to a
  // window other than the application named.
  std::uint64_t window = 0;

  bool operator==(const FrontRead&) const = default;
};

// The ten operations the inserter stands on; each callable from any
// thread. The three that insert are given the read made at the start, and
// put nothing anywhere but in its window, while it holds the focus.
struct DictationInsertionOS {
  std::function<SecureInputState()> secureInputState;
  std::function<bool()> isAccessibilityTrusted;
  std::function<FrontRead()> frontmostApp;
  // Nothing when the clipboard may not or could not be read consistently.
  std::function<std::optional<PasteboardSnapshot>()> pasteboardSnapshot;
  std::function<bool(const std::string&)> pasteboardWrite;
  std::function<bool(const PasteboardSnapshot&)> pasteboardRestore;
  // False, sending nothing, when the keys would go elsewhere than `into`.
  std::function<bool(const FrontRead& into)> postPasteShortcut;
  // True only when the insertion into the focused field of `into`'s
  // application was verified; false, writing nothing, when the focus has
  // left `into`'s window.
  std::function<bool(const std::string&, const FrontRead& into)> accessibilityInsert;
  // Types the text into `into`, stopping at once when the keys would go
  // elsewhere.
  std::function<TypingOutcome(const std::string&, const FrontRead& into)> typeText;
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
  // Whether the paste landed in `into`; `restored` says whether the
  // clipboard is back.
  bool paste(const std::string& text, const FrontRead& into, bool& restored);
  // The refusal for typing stopped part-way, `typed` characters in.
  DictationRefusal stopped(const TypingOutcome& typed, const std::string& text,
                           const DictationInsertionTarget& from);

  DictationInsertionOS os_;
  double restoreDelay_;
};

}  // namespace klovi::voice
