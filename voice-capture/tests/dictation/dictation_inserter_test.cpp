/*
 * Drives DictationInserter through a scripted set of system operations and compares both its
 * result and the order of its calls. An insertion trims the text, reads the secure-input state and
 * the front application, asks for accessibility trust, and then tries the preferred strategy.
 * Before each fallback it reads the secure-input state and the front application again, and a grab
 * or another application ends the insertion there. The last tests use the inert and the live
 * operations, which must refuse when there is no display.
 */
#include "klovi/voice/dictation/dictation_inserter.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "klovi/voice/dictation/live_insertion_os.h"

namespace klovi::voice {
namespace {

using S = DictationInsertionStrategy;

// A scripted system: each operation answers from the fixture's fields and
// appends its name to `calls`, so a test reads the order the inserter
// asked in.
class DictationInserterTest : public ::testing::Test {
 protected:
  // The operations capture the fixture, not copies of its fields, so a field changed after an
  // inserter is built, or even while it is inserting, shows in the next answer.
  DictationInsertionOS os() {
    DictationInsertionOS os;
    os.secureInputState = [this] {
      calls.push_back("secureInputState");
      return secure;
    };
    os.isAccessibilityTrusted = [this] {
      calls.push_back("isAccessibilityTrusted");
      return trusted;
    };
    os.frontmostApp = [this] {
      calls.push_back("frontmostApp");
      // Answers are used up until one is left, and that one repeats. With {notes, other} the first
      // reading gives notes and each later one gives other. The deque must hold at least one
      // entry, since front() on an empty one is undefined.
      if (fronts.size() > 1) {
        auto front = fronts.front();
        fronts.pop_front();
        return front;
      }
      return fronts.front();
    };
    os.pasteboardSnapshot = [this] {
      calls.push_back("snapshot");
      return snapshot;
    };
    os.pasteboardWrite = [this](const std::string& text) {
      calls.push_back("write " + text);
      return writeWorks;
    };
    os.pasteboardRestore = [this](const PasteboardSnapshot&) {
      calls.push_back("restore");
      return restoreWorks;
    };
    os.postPasteShortcut = [this](const FrontRead&) {
      calls.push_back("shortcut");
      return shortcutWorks;
    };
    os.accessibilityInsert = [this](const std::string& text, const FrontRead&) {
      calls.push_back("accessibility " + text);
      return accessibilityWorks;
    };
    os.typeText = [this](const std::string& text, const FrontRead&) {
      calls.push_back("type " + text);
      // A scripted stop outranks typingWorks, which then has no effect.
      if (typingStop) return *typingStop;
      return TypingOutcome{typingWorks ? TypingOutcome::End::finished : TypingOutcome::End::failed};
    };
    // Records the wait instead of taking it. std::to_string prints six decimals, so 0.3 appears as
    // "sleep 0.300000".
    os.sleep = [this](double seconds) { calls.push_back("sleep " + std::to_string(seconds)); };
    return os;
  }

  // Builds a new inserter on each call, but `calls` and `fronts` carry over, so a test that
  // inserts twice has to reset them itself. The 0.3 is the pause in seconds between the paste
  // shortcut and the clipboard restore.
  DictationInsertionResult insert(std::string_view text, S preferred) {
    DictationInserter inserter(os(), 0.3);
    return inserter.insert(text, preferred);
  }

  std::vector<std::string> calls;
  SecureInputState secure = SecureInputState::clear();
  bool trusted = true;
  DictationInsertionTarget notes{"Notes", "Notes", 42};
  // Initialised from `notes`, which must therefore stay declared above it.
  std::deque<std::optional<DictationInsertionTarget>> fronts{notes};
  std::optional<PasteboardSnapshot> snapshot = PasteboardSnapshot{{{{"UTF8_STRING", "old"}}}};
  bool writeWorks = true;
  bool restoreWorks = true;
  bool shortcutWorks = true;
  // Off by default, so a chain of fallbacks runs past accessibility unless a test turns it on.
  bool accessibilityWorks = false;
  bool typingWorks = true;
  // When set, what typing answers instead.
  std::optional<TypingOutcome> typingStop;
};

TEST_F(DictationInserterTest, BlankTextCallsNothing) {
  EXPECT_EQ(insert(" \n\t \r\n ", S::paste), DictationInsertionResult(EmptyText{}));
  EXPECT_TRUE(calls.empty());
}

TEST_F(DictationInserterTest, PasswordFieldRefusesBeforeTrustIsAsked) {
  // Both flags are set, and the focused field decides the refusal: it is reported with the front
  // application's name rather than as a system-wide grab. That name is why frontmostApp is still
  // read before refusing.
  secure = {.processWideEnabled = true, .focusedElementIsSecure = true};
  trusted = false;
  EXPECT_EQ(insert("hello", S::paste),
            DictationInsertionResult(SecureInputRefusal{SecureFocusedField{"Notes"}}));
  EXPECT_EQ(calls, (std::vector<std::string>{"secureInputState", "frontmostApp"}));
}

TEST_F(DictationInserterTest, UntrustedTouchesNoClipboardOrKey) {
  trusted = false;
  EXPECT_EQ(insert("hello", S::typing), DictationInsertionResult(AccessibilityNotGranted{}));
  EXPECT_EQ(calls, (std::vector<std::string>{"secureInputState", "frontmostApp",
                                             "isAccessibilityTrusted"}));
}

TEST_F(DictationInserterTest, AccessibilityFallsThroughToPasteWithRestore) {
  EXPECT_EQ(insert("  hello\nworld  ", S::accessibility),
            DictationInsertionResult(
                DictationInsertionReport{S::paste, notes, true, {S::accessibility}}));
  // The outer spaces are trimmed while the inner line break stays. The fallback repeats the
  // secure-input and front readings but doesn't ask for trust again. The sleep comes before the
  // restore because the old clipboard, put back too early, could be what the application pastes.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "secureInputState", "frontmostApp", "isAccessibilityTrusted",
                       "accessibility hello\nworld", "secureInputState", "frontmostApp", "snapshot",
                       "write hello\nworld", "shortcut", "sleep 0.300000", "restore"}));
}

TEST_F(DictationInserterTest, FailedShortcutRestoresAtOnceThenFallsBack) {
  shortcutWorks = false;
  accessibilityWorks = true;
  // The clipboard was restored, yet the report says false: the flag belongs to the strategy that
  // landed, here accessibility, and not to the paste that failed. With no paste under way there is
  // nothing to wait for, so no sleep is recorded either.
  EXPECT_EQ(insert("hi", S::paste), DictationInsertionResult(DictationInsertionReport{
                                        S::accessibility, notes, false, {S::paste}}));
  EXPECT_EQ(calls,
            (std::vector<std::string>{"secureInputState", "frontmostApp", "isAccessibilityTrusted",
                                      "snapshot", "write hi", "shortcut", "restore",
                                      "secureInputState", "frontmostApp", "accessibility hi"}));
}

TEST_F(DictationInserterTest, FailedWriteSendsNoShortcutButRestores) {
  writeWorks = false;
  const auto result = insert("hi", S::paste);
  EXPECT_EQ(result, DictationInsertionResult(DictationInsertionReport{
                        S::typing, notes, false, {S::paste, S::accessibility}}));
  // Each of the two fallbacks is preceded by its own pair of readings, while the trust question
  // appears once for the whole insertion.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "secureInputState", "frontmostApp", "isAccessibilityTrusted", "snapshot",
                       "write hi", "restore", "secureInputState", "frontmostApp",
                       "accessibility hi", "secureInputState", "frontmostApp", "type hi"}));
}

TEST_F(DictationInserterTest, PasteWithoutSnapshotNeitherWaitsNorRestores) {
  // With no old contents to put back, the insertion is finished as soon as the shortcut is sent.
  snapshot.reset();
  EXPECT_EQ(insert("hi", S::paste),
            DictationInsertionResult(DictationInsertionReport{S::paste, notes, false, {}}));
  EXPECT_EQ(calls,
            (std::vector<std::string>{"secureInputState", "frontmostApp", "isAccessibilityTrusted",
                                      "snapshot", "write hi", "shortcut"}));
}

TEST_F(DictationInserterTest, AnotherFrontAppStopsTheFallback) {
  // Differs from `notes` in the last field alone, 43 against 42, so comparing names would miss the
  // change.
  const DictationInsertionTarget other{"Notes", "Notes", 43};
  fronts = {notes, other};
  typingWorks = false;
  EXPECT_EQ(insert("hi", S::typing), DictationInsertionResult(FrontAppChanged{notes, other}));
  EXPECT_EQ(calls.back(), "frontmostApp");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "snapshot"), 0);
}

TEST_F(DictationInserterTest, UnknownFrontAppGetsOneAttemptOnly) {
  // Two readings without an application can't show that it is still the same one, so the inserter
  // treats the second as a change and doesn't fall back.
  fronts = {std::nullopt};
  typingWorks = false;
  EXPECT_EQ(insert("hi", S::typing), DictationInsertionResult(FrontAppChanged{
                                         DictationInsertionTarget{}, DictationInsertionTarget{}}));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "type hi"), 1);
  // Working at once, the report names the placeholder.
  calls.clear();
  typingWorks = true;
  EXPECT_EQ(insert("hi", S::typing),
            DictationInsertionResult(DictationInsertionReport{S::typing, {}, false, {}}));
}

TEST_F(DictationInserterTest, SecureInputTurningOnStopsTheFallback) {
  typingWorks = false;
  DictationInserter inserter(
      [&] {
        auto scripted = os();
        // The grab begins while typing runs, after the first secure-input reading came back clear,
        // so it is the reading before the fallback that has to catch it.
        scripted.typeText = [&](const std::string&, const FrontRead&) {
          secure = {.processWideEnabled = true};
          return TypingOutcome{TypingOutcome::End::failed};
        };
        return scripted;
      }(),
      0.3);
  EXPECT_EQ(inserter.insert("hi", S::typing),
            DictationInsertionResult(SecureInputRefusal{SecureSystemWide{std::nullopt}}));
}

// Typing stopped part-way refuses with how far it got, reading the front
// application (and for a grab the secure-input state) once more, and tries
// nothing after it: the application already holds part of the text.
TEST_F(DictationInserterTest, TypingStoppedPartWayRefusesWithHowFarItGot) {
  const DictationInsertionTarget other{"Other", "Other", 43};
  struct Case {
    const char* name;
    TypingOutcome stop;
    std::deque<std::optional<DictationInsertionTarget>> fronts;
    // Put in place once typing has returned; set any earlier, it would refuse the insertion before
    // the first key.
    SecureInputState secureAfter;
    DictationRefusal refusal;
  };
  // "café 🙂 ok": 9 characters in 13 bytes.
  const PartlyTyped partly{4, 9};
  const SecureInputState heldByName{.processWideEnabled = true, .holderName = "locker"};
  // PartlyTyped counts characters, not bytes: the 4 is "café", which takes 5 bytes. After a focus
  // move the second target is filled in when the new front reading names another application; the
  // same application or none leaves it empty. After a keyboard grab the refusal stands even if the
  // grab is gone, just without a holder's name.
  const std::vector<Case> cases = {
      {"focus moved to another app",
       {TypingOutcome::End::focusMoved, 4},
       {notes, other},
       {},
       FrontAppChanged{notes, other, partly}},
      {"focus moved, front app unchanged",
       {TypingOutcome::End::focusMoved, 4},
       {notes, notes},
       {},
       FrontAppChanged{notes, DictationInsertionTarget{}, partly}},
      {"focus moved, no front app",
       {TypingOutcome::End::focusMoved, 4},
       {notes, std::nullopt},
       {},
       FrontAppChanged{notes, DictationInsertionTarget{}, partly}},
      {"keyboard taken, grab seen again",
       {TypingOutcome::End::keyboardTaken, 4},
       {notes},
       heldByName,
       SecureInputRefusal{SecureSystemWide{"locker"}, partly}},
      // The grab was over by the time the state was read again.
      {"keyboard taken, grab gone",
       {TypingOutcome::End::keyboardTaken, 4},
       {notes},
       SecureInputState::clear(),
       SecureInputRefusal{SecureSystemWide{std::nullopt}, partly}},
      {"stopped before the first key",
       {TypingOutcome::End::focusMoved, 0},
       {notes, other},
       {},
       FrontAppChanged{notes, other, PartlyTyped{0, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    fronts = c.fronts;
    secure = SecureInputState::clear();
    typingStop = c.stop;
    DictationInserter inserter(
        [&] {
          auto scripted = os();
          // The recording version is copied out before it is replaced, and the new callback
          // captures the copy by value. A reference would dangle, because `type` is a local of the
          // lambda that builds the operations.
          auto type = scripted.typeText;
          scripted.typeText = [&, type](const std::string& text, const FrontRead& into) {
            const TypingOutcome typed = type(text, into);
            secure = c.secureAfter;
            return typed;
          };
          return scripted;
        }(),
        0.3);
    // The outer space and line break are trimmed before typing, which is why the total is 9
    // characters.
    EXPECT_EQ(inserter.insert(" café 🙂 ok\n", S::typing), DictationInsertionResult(c.refusal));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "type café 🙂 ok"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "snapshot"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "accessibility café 🙂 ok"), 0);
  }
}

// Typing that fails part-way (the server refused its keys) leaves what it
// typed; each fallback is handed only the rest, and whatever ends the
// insertion says how much typing put in.
TEST_F(DictationInserterTest, TypingFailedPartWayHandsOnlyTheRestOn) {
  const DictationInsertionTarget other{"Other", "Other", 43};
  // "café 🙂 ok": 9 characters; 4 typed leaves " 🙂 ok".
  const PartlyTyped partly{4, 9};
  struct Case {
    const char* name;
    std::size_t typed;
    bool writeWorks;
    bool accessibilityWorks;
    std::deque<std::optional<DictationInsertionTarget>> fronts;
    DictationInsertionResult result;
    std::vector<std::string> insertions;
  };
  // In "write  🙂 ok" the first space belongs to the record and the second to the text: the rest is
  // handed on without being trimmed again, or "café" and the emoji would run together. Typing that
  // fails after 9 of 9 characters counts as a success. Failing after 0 hands on the full text, and
  // the report then carries no PartlyTyped.
  const std::vector<Case> cases = {
      {"pasted the rest",
       4,
       true,
       false,
       {notes},
       DictationInsertionReport{S::paste, notes, true, {S::typing}, partly},
       {"type café 🙂 ok", "write  🙂 ok"}},
      {"inserted the rest via accessibility",
       4,
       false,
       true,
       {notes},
       DictationInsertionReport{S::accessibility, notes, false, {S::typing, S::paste}, partly},
       {"type café 🙂 ok", "write  🙂 ok", "accessibility  🙂 ok"}},
      {"nothing took the rest",
       4,
       false,
       false,
       {notes},
       NoStrategySucceeded{{S::typing, S::paste, S::accessibility}, partly},
       {"type café 🙂 ok", "write  🙂 ok", "accessibility  🙂 ok"}},
      {"another app in front before the fallback",
       4,
       true,
       false,
       {notes, other},
       FrontAppChanged{notes, other, partly},
       {"type café 🙂 ok"}},
      {"every character out before the failure",
       9,
       true,
       false,
       {notes},
       DictationInsertionReport{S::typing, notes, false, {}},
       {"type café 🙂 ok"}},
      {"nothing typed",
       0,
       true,
       false,
       {notes},
       DictationInsertionReport{S::paste, notes, true, {S::typing}},
       {"type café 🙂 ok", "write café 🙂 ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    fronts = c.fronts;
    writeWorks = c.writeWorks;
    accessibilityWorks = c.accessibilityWorks;
    typingStop = TypingOutcome{TypingOutcome::End::failed, c.typed};
    EXPECT_EQ(insert(" café 🙂 ok\n", S::typing), c.result);
    std::vector<std::string> insertions;
    for (const std::string& call : calls) {
      // Keeps the calls that were handed text, so the comparison shows what each strategy received
      // and leaves the readings and the restore aside.
      if (call.starts_with("type ") || call.starts_with("write ") ||
          call.starts_with("accessibility ")) {
        insertions.push_back(call);
      }
    }
    EXPECT_EQ(insertions, c.insertions);
  }
}

TEST_F(DictationInserterTest, AllFailingListsTheOrderTried) {
  writeWorks = false;
  typingWorks = false;
  // The preferred strategy leads and the others follow in their usual order, paste before
  // accessibility. Accessibility fails here through the fixture's default.
  EXPECT_EQ(insert("hi", S::typing),
            DictationInsertionResult(NoStrategySucceeded{{S::typing, S::paste, S::accessibility}}));
}

TEST(InertInsertionOSTest, RefusesEveryText) {
  DictationInserter inserter(inertInsertionOS(), 0.3);
  EXPECT_EQ(inserter.insert("hello", S::paste),
            DictationInsertionResult(AccessibilityNotGranted{}));
  // Blank text is recognised before trust is asked, so it gets its own answer even where nothing
  // can be inserted.
  EXPECT_EQ(inserter.insert("  ", S::paste), DictationInsertionResult(EmptyText{}));
}

TEST(LiveInsertionOSTest, WithoutADisplayNothingIsGranted) {
  // The test relies on no X server answering at ":9173". The parts then come back null, and
  // liveInsertionOS has to turn null parts into a plain refusal.
  for (const std::string display : {"", ":9173"}) {
    const auto parts = openLiveInsertionParts(display);
    EXPECT_EQ(parts.pasteboard, nullptr) << display;
    EXPECT_EQ(parts.keys, nullptr) << display;
    EXPECT_EQ(parts.front, nullptr) << display;
    EXPECT_EQ(parts.secureInput, nullptr) << display;
    DictationInserter inserter(liveInsertionOS(parts), 0.3);
    EXPECT_EQ(inserter.insert("hello", S::typing),
              DictationInsertionResult(AccessibilityNotGranted{}))
        << display;
  }
}

}  // namespace
}  // namespace klovi::voice
