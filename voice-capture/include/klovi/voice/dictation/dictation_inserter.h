// Puts one piece of dictated text into the front application, or refuses
// and says why. It checks that there is text, that secure keyboard entry
// does not protect the front application and that it may post events; then
// it tries the preferred strategy and, when that fails, the others, making
// sure before each fallback that secure input still allows it and that the
// front application is the one it started with. A paste saves the
// clipboard first and puts it back after a short delay.
//
// The system is reached only through DictationInsertionOS: the live set
// (live_insertion_os.h), the inert one, or a test's.
//
// Threads: insert() runs on the caller's (background) thread and blocks
// only in `sleep`; one inserter may be called from several threads (it
// holds no state between calls, and does not serialise them).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/voice/dictation/dictation_insertion_result.h"
#include "klovi/voice/dictation/secure_input_policy.h"

namespace klovi::voice {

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
  std::function<bool(const std::string&)> typeText;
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

  DictationInsertionOS os_;
  double restoreDelay_;
};

}  // namespace klovi::voice
