// The live insertion against a real X server (a private Xvfb) and a real
// front application (tests/programs/x_text_sink.cpp), which writes what it
// receives to a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "klovi/platform/internal/x_refusing_key_events.h"
#include "klovi/platform/x11/x_pasteboard.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/testing/xvfb_server.h"
#include "klovi/voice/dictation/dictation_inserter.h"
#include "klovi/voice/dictation/dictation_settings_policy.h"
#include "klovi/voice/dictation/live_insertion_os.h"
#include "klovi/voice/dictation/live_pasteboard.h"

extern char** environ;

namespace klovi::voice {
namespace {

using S = DictationInsertionStrategy;
using klovi::testing::ChildProcess;

// What the sink puts on the clipboard beside its text.
const char kSinkPngBytes[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDRsink";
const std::string kSinkPng(kSinkPngBytes, sizeof kSinkPngBytes - 1);

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// One front application: a sink process and the file it writes.
struct Sink {
  std::string output;
  std::unique_ptr<ChildProcess> process;

  std::string ask(const std::string& command) {
    process->send(command + "\n");
    std::string line = process->readLine();
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  // Everything received so far, once the sink has handled every event the
  // server sent it.
  std::string received() {
    const std::string answer = ask("sync");
    EXPECT_EQ(answer.rfind("synced ", 0), 0u) << answer;
    return readFile(output);
  }
  // Blocks until the sink reports a paste; the bytes it pasted.
  std::string awaitPaste() { return process->readLine(); }
  DictationInsertionTarget target(const std::string& className) const {
    return {className, className, process->pid()};
  }
};

class XInsertionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!klovi::testing::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(xvfb_.started());
    parts_ = openLiveInsertionParts(xvfb_.display());
    ASSERT_NE(parts_.pasteboard, nullptr);
    ASSERT_NE(parts_.keys, nullptr);
    ASSERT_NE(parts_.front, nullptr);
    ASSERT_NE(parts_.secureInput, nullptr);
  }

  Sink startSink(const std::string& className) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string(*entry).rfind("DISPLAY=", 0) != 0) env.emplace_back(*entry);
    }
    env.push_back(xvfb_.displayEnv());
    Sink sink{temp_.path() + "/" + className + ".txt", nullptr};
    sink.process = std::make_unique<ChildProcess>(
        std::vector<std::string>{KLOVI_X_TEXT_SINK, sink.output, className},
        klovi::testing::ChildOptions{.env = env});
    EXPECT_EQ(sink.process->readLine(), "ready\n");
    return sink;
  }

  // The live operations, with the wait before the restore replaced: `during`
  // runs first (after the sink reported its paste), then the real delay.
  DictationInserter inserter(const std::function<void()>& during = {}) {
    DictationInsertionOS os = liveInsertionOS(parts_);
    auto delay = os.sleep;
    os.sleep = [delay, during](double seconds) {
      if (during) during();
      delay(seconds);
    };
    return DictationInserter(std::move(os), 0.3);
  }

  // The clipboard as another client reads it.
  std::optional<platform::x11::ClipboardTargets> clipboard() {
    auto reader = platform::x11::openXPasteboard(xvfb_.display());
    if (!reader) return std::nullopt;
    return reader->read();
  }

  klovi::testing::TempDir temp_;
  klovi::testing::XvfbServer xvfb_;
  LiveInsertionParts parts_;
};

const platform::x11::ClipboardTargets kSinkClipboard(const std::string& text) {
  return {{"UTF8_STRING", text}, {"image/png", kSinkPng}};
}

TEST_F(XInsertionTest, PasteArrivesWholeAndTheClipboardComesBack) {
  Sink sink = startSink("KloviSink");
  ASSERT_EQ(sink.ask("own copied before"), "owned");
  const std::string phrase = "Ship the release on Friday, café 🙂.";
  std::string pasted;
  const auto result =
      inserter([&] { pasted = sink.awaitPaste(); }).insert("  " + phrase + "\n", S::paste);
  EXPECT_EQ(result, DictationInsertionResult(
                        DictationInsertionReport{S::paste, sink.target("KloviSink"), true, {}}));
  EXPECT_EQ(pasted, "pasted " + std::to_string(phrase.size()) + "\n");
  EXPECT_EQ(sink.received(), phrase);
  // Both of the owner's targets are back, and serve a paste again.
  EXPECT_EQ(clipboard(), kSinkClipboard("copied before"));
}

TEST_F(XInsertionTest, ACopyMadeDuringTheDelayIsKept) {
  Sink sink = startSink("KloviSink");
  ASSERT_EQ(sink.ask("own first copy"), "owned");
  const auto result = inserter([&] {
                        sink.awaitPaste();
                        EXPECT_EQ(sink.ask("own copied meanwhile"), "owned");
                      }).insert("dictated", S::paste);
  EXPECT_EQ(result, DictationInsertionResult(
                        DictationInsertionReport{S::paste, sink.target("KloviSink"), false, {}}));
  EXPECT_EQ(sink.received(), "dictated");
  EXPECT_EQ(clipboard(), kSinkClipboard("copied meanwhile"));
}

TEST_F(XInsertionTest, PreferredAccessibilityEndsPastedInstead) {
  Sink sink = startSink("KloviSink");
  const auto result = inserter([&] { sink.awaitPaste(); }).insert("hello there", S::accessibility);
  const DictationInsertionReport expected{
      S::paste, sink.target("KloviSink"), true, {S::accessibility}};
  ASSERT_EQ(result, DictationInsertionResult(expected));
  EXPECT_EQ(expected.fellThroughSummary(),
            "Accessibility didn't land in KloviSink, pasted instead");
  EXPECT_EQ(sink.received(), "hello there");
  // The clipboard was empty before, and is again.
  EXPECT_EQ(clipboard(), platform::x11::ClipboardTargets{});
}

// 2,000 characters: letters both cases, digits, punctuation under Shift,
// line breaks, and two characters no key of the map carries.
std::string longText() {
  const std::string line = "The quick brown fox jumps over the lazy dog (#42): 1+1=2 & ~x_y!?\n";
  std::string text;
  std::size_t characters = 0;
  while (characters + line.size() < 1990) {
    text += line;
    characters += line.size();
  }
  text += "voilà: é 🙂";
  characters += 11;
  while (characters < 2000) {
    text += 'z';
    ++characters;
  }
  return text;
}

TEST_F(XInsertionTest, TypingDeliversEveryCharacterExactly) {
  Sink sink = startSink("KloviSink");
  const std::string text = longText();
  const auto result = inserter().insert(text, S::typing);
  EXPECT_EQ(result, DictationInsertionResult(
                        DictationInsertionReport{S::typing, sink.target("KloviSink"), false, {}}));
  EXPECT_EQ(sink.received(), text);
  // The spare keys keep their characters: typing them again needs no new map.
  ASSERT_EQ(parts_.keys->type("é🙂é").end, platform::x11::TypingEnd::finished);
  EXPECT_EQ(sink.received(), text + "é🙂é");
}

// Texts that take each way a character reaches the client: runs of
// characters under Shift beside plain ones, characters on spare keys given
// their symbols before the first key, and more distinct such characters
// than the server has spare keys, given out in turn while typing.
TEST_F(XInsertionTest, EveryWayOfMappingACharacterDeliversItExactly) {
  const std::vector<std::string> texts = {
      "ABC def GHI!?(x) \"Quoted\" ~_~ a-B+C",
      "Ünïcödé ÀÉ 🙂🙃 Ā:B",
      "αβγδεζηθικλμνξοπρστυφχψω АБВГДЕЖЗИЙКЛ αω Жй",
  };
  Sink sink = startSink("KloviSink");
  std::string expected;
  for (const std::string& text : texts) {
    ASSERT_EQ(parts_.keys->type(text).end, platform::x11::TypingEnd::finished) << text;
    expected += text;
    EXPECT_EQ(sink.received(), expected) << text;
  }
}

TEST_F(XInsertionTest, BlankTextInsertsNothing) {
  Sink sink = startSink("KloviSink");
  EXPECT_EQ(inserter().insert(" \n ", S::typing), DictationInsertionResult(EmptyText{}));
  EXPECT_EQ(sink.received(), "");
}

TEST_F(XInsertionTest, AnotherClientsKeyboardGrabRefusesSystemWide) {
  Sink prompt = startSink("Prompt");
  Sink sink = startSink("KloviSink");
  ASSERT_EQ(prompt.ask("grab"), "grabbed");
  const auto result = inserter().insert("secret", S::typing);
  ASSERT_EQ(result, DictationInsertionResult(SecureInputRefusal{SecureSystemWide{std::nullopt}}));
  EXPECT_EQ(refusalSentence(std::get<DictationRefusal>(result)),
            "Secure keyboard entry is on system-wide and can't be tied to the front app, so "
            "nothing was inserted.");
  EXPECT_EQ(sink.received(), "");
  EXPECT_EQ(prompt.received(), "");
  // Once the grab ends, the same text goes in.
  ASSERT_EQ(prompt.ask("ungrab"), "ungrabbed");
  ASSERT_TRUE(
      std::holds_alternative<DictationInsertionReport>(inserter().insert("secret", S::typing)));
  EXPECT_EQ(sink.received(), "secret");
}

TEST_F(XInsertionTest, FocusMovedAfterAFailedStrategyStopsTheFallback) {
  Sink other = startSink("Other");
  Sink sink = startSink("KloviSink");
  DictationInsertionOS os = liveInsertionOS(parts_);
  // The user clicks into another window while the first strategy fails.
  os.accessibilityInsert = [&](const std::string&, const FrontRead&) {
    EXPECT_EQ(other.ask("focus"), "focused");
    return false;
  };
  DictationInserter moved(std::move(os), 0.3);
  EXPECT_EQ(
      moved.insert("not for you", S::accessibility),
      DictationInsertionResult(FrontAppChanged{sink.target("KloviSink"), other.target("Other")}));
  EXPECT_EQ(sink.received(), "");
  EXPECT_EQ(other.received(), "");
}

// The live key events, held between two bursts once `holdAt` characters
// are typed until `released` is ready: the other client's move, started
// when the target has received fewer, then always comes while typing is
// under way, whether in the middle of a burst or between two.
class HeldKeys final : public platform::x11::KeyEvents {
 public:
  HeldKeys(std::shared_ptr<platform::x11::KeyEvents> keys, std::size_t holdAt,
           std::shared_future<void> released)
      : keys_(std::move(keys)), holdAt_(holdAt), released_(std::move(released)) {}

  platform::x11::KeyWindow keyWindow() override { return keys_->keyWindow(); }
  bool pasteShortcut(platform::x11::KeyWindow to) override { return keys_->pasteShortcut(to); }
  platform::x11::Typing type(std::string_view utf8, platform::x11::KeyWindow to,
                             const std::function<void(std::size_t)>& betweenBursts) override {
    return keys_->type(utf8, to, [&](std::size_t typed) {
      if (typed >= holdAt_) released_.wait();
      if (betweenBursts) betweenBursts(typed);
    });
  }

 private:
  std::shared_ptr<platform::x11::KeyEvents> keys_;
  std::size_t holdAt_;
  std::shared_future<void> released_;
};

// 3,000 characters, a few on spare keys: "é" and "🙂" (one code point,
// four bytes).
std::string dictatedAtLength() {
  const std::string line = "Notes for the café, Friday (#3): ship it 🙂\n";
  constexpr std::size_t kLineCharacters = 43;
  std::string text;
  std::size_t characters = 0;
  while (characters + kLineCharacters <= 2996) {
    text += line;
    characters += kLineCharacters;
  }
  return text + std::string(2996 - characters, 'z') + "end.";
}

// The first `characters` code points of UTF-8 `text`.
std::string prefix(const std::string& text, std::size_t characters) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xc0) != 0x80 && seen++ == characters) break;
  }
  return text.substr(0, at);
}

// What the other client does while the text is typed into the target.
struct Interruption {
  const char* name;
  const char* command;
  const char* answer;
};
void PrintTo(const Interruption& interruption, std::ostream* out) { *out << interruption.name; }

class XTypingInterruptedTest : public XInsertionTest,
                               public ::testing::WithParamInterface<Interruption> {};

TEST_P(XTypingInterruptedTest, NoKeyReachesTheOtherWindowAndTheInsertionIsRefused) {
  const Interruption& interruption = GetParam();
  Sink other = startSink("Other");
  Sink sink = startSink("KloviSink");
  const std::string text = dictatedAtLength();
  ASSERT_EQ(sink.ask("notify 600"), "armed");
  std::promise<void> moved;
  std::atomic<bool> reached = false;
  std::thread mover([&] {
    const std::string line = sink.process->readLine();
    reached = true;
    EXPECT_EQ(line, "received 600\n");
    EXPECT_EQ(other.ask(interruption.command), interruption.answer);
    moved.set_value();
  });
  LiveInsertionParts parts = parts_;
  parts.keys = std::make_shared<HeldKeys>(parts_.keys, 1200, moved.get_future().share());
  DictationInserter inserter(liveInsertionOS(parts), 0.3);
  const DictationInsertionResult result = inserter.insert(text, S::typing);
  if (!reached) {
    // Typing ended before the target had 600 bytes: the sink is ended so
    // the mover stops waiting for them.
    ADD_FAILURE() << "typing ended before the other client moved";
    sink.process->closeInput();
  }
  mover.join();

  const std::string leaked = other.received();
  EXPECT_TRUE(leaked.empty()) << leaked.size() << " bytes reached the other window";
  const auto* refusal = std::get_if<DictationRefusal>(&result);
  ASSERT_NE(refusal, nullptr) << "reported inserted";
  const std::optional<PartlyTyped> partly = std::visit(
      [](const auto& r) -> std::optional<PartlyTyped> {
        if constexpr (requires { r.partly; }) return r.partly;
        return std::nullopt;
      },
      *refusal);
  ASSERT_TRUE(partly.has_value());
  EXPECT_EQ(partly->total, 3000u);
  EXPECT_LT(partly->typed, partly->total);
  // Exactly what typing says it typed reached the target, not one key more;
  // the target had 600 bytes of it before the move.
  const std::string typed = prefix(text, partly->typed);
  EXPECT_GE(typed.size(), 600u);
  EXPECT_EQ(sink.received(), typed);
  if (interruption.command == std::string("grab")) {
    EXPECT_EQ(*refusal,
              DictationRefusal(SecureInputRefusal{SecureSystemWide{std::nullopt}, partly}));
    EXPECT_EQ(other.ask("ungrab"), "ungrabbed");
  } else if (interruption.command == std::string("focus")) {
    EXPECT_EQ(*refusal, DictationRefusal(FrontAppChanged{sink.target("KloviSink"),
                                                         other.target("Other"), partly}));
  } else {
    // The window manager still names the target active: where the keys
    // would have gone is not known by name.
    EXPECT_EQ(*refusal, DictationRefusal(FrontAppChanged{sink.target("KloviSink"),
                                                         DictationInsertionTarget{}, partly}));
  }
}

INSTANTIATE_TEST_SUITE_P(FocusAndGrab, XTypingInterruptedTest,
                         ::testing::Values(Interruption{"FocusTakenAndNamedActive", "focus",
                                                        "focused"},
                                           Interruption{"FocusTakenAlone", "take", "taken"},
                                           Interruption{"KeyboardGrabbed", "grab", "grabbed"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The user moves to another window, or another client takes the keyboard,
// after the front application was read and before the first key of a
// strategy goes out: after that read and before typing's first burst, or
// after the clipboard write and before the paste shortcut. Not one key goes
// out, the clipboard is put back, and the refusal names what happened.
struct MoveBeforeTheFirstKey {
  const char* name;
  DictationInsertionStrategy strategy;
  Interruption interruption;
  // Where the refusal says the text went: "Other", the placeholder (the
  // window manager still names the target active), or nowhere, keyboard
  // taken.
  enum class To { other, unnamed, keyboardTaken } to;
  // Typing stopped the insertion (before its first key) rather than the
  // check before a fallback.
  bool typingStopped;
};
void PrintTo(const MoveBeforeTheFirstKey& move, std::ostream* out) { *out << move.name; }

class XMoveBeforeTheFirstKeyTest : public XInsertionTest,
                                   public ::testing::WithParamInterface<MoveBeforeTheFirstKey> {};

TEST_P(XMoveBeforeTheFirstKeyTest, NothingReachesTheOtherClientAndTheChangeIsNamed) {
  const MoveBeforeTheFirstKey& move = GetParam();
  Sink other = startSink("Other");
  Sink sink = startSink("KloviSink");
  ASSERT_EQ(sink.ask("own copied before"), "owned");
  DictationInsertionOS os = liveInsertionOS(parts_);
  const auto interrupt = [&] {
    EXPECT_EQ(other.ask(move.interruption.command), move.interruption.answer);
  };
  if (move.strategy == S::typing) {
    os.typeText = [interrupt, type = os.typeText](const std::string& text, const FrontRead& into) {
      interrupt();
      return type(text, into);
    };
  } else {
    os.pasteboardWrite = [interrupt, write = os.pasteboardWrite](const std::string& text) {
      const bool written = write(text);
      interrupt();
      return written;
    };
  }
  DictationInserter inserter(std::move(os), 0.3);
  const auto result = inserter.insert("not for you", move.strategy);

  const std::optional<PartlyTyped> partly =
      move.typingStopped ? std::optional(PartlyTyped{0, 11}) : std::nullopt;
  switch (move.to) {
    case MoveBeforeTheFirstKey::To::other:
      EXPECT_EQ(result, DictationInsertionResult(FrontAppChanged{sink.target("KloviSink"),
                                                                 other.target("Other"), partly}));
      break;
    case MoveBeforeTheFirstKey::To::unnamed:
      EXPECT_EQ(result, DictationInsertionResult(FrontAppChanged{
                            sink.target("KloviSink"), DictationInsertionTarget{}, partly}));
      break;
    case MoveBeforeTheFirstKey::To::keyboardTaken:
      EXPECT_EQ(result, DictationInsertionResult(
                            SecureInputRefusal{SecureSystemWide{std::nullopt}, partly}));
      EXPECT_EQ(other.ask("ungrab"), "ungrabbed");
      break;
  }
  EXPECT_EQ(other.received(), "");
  EXPECT_EQ(sink.received(), "");
  EXPECT_EQ(clipboard(), kSinkClipboard("copied before"));
}

constexpr Interruption kFocus{"focus", "focus", "focused"};
constexpr Interruption kTake{"take", "take", "taken"};
constexpr Interruption kGrab{"grab", "grab", "grabbed"};
using To = MoveBeforeTheFirstKey::To;
INSTANTIATE_TEST_SUITE_P(
    TypingAndPaste, XMoveBeforeTheFirstKeyTest,
    ::testing::Values(
        MoveBeforeTheFirstKey{"TypingFocusTakenAndNamedActive", S::typing, kFocus, To::other, true},
        MoveBeforeTheFirstKey{"TypingFocusTakenAlone", S::typing, kTake, To::unnamed, true},
        MoveBeforeTheFirstKey{"TypingKeyboardGrabbed", S::typing, kGrab, To::keyboardTaken, true},
        // The shortcut does not go out; the check before the fallback names
        // the new front application, or the grab.
        MoveBeforeTheFirstKey{"PasteFocusTakenAndNamedActive", S::paste, kFocus, To::other, false},
        MoveBeforeTheFirstKey{"PasteKeyboardGrabbed", S::paste, kGrab, To::keyboardTaken, false},
        // The front application still reads the same: the fallbacks are
        // aimed at the same window, and typing, last, stops before its
        // first key.
        MoveBeforeTheFirstKey{"PasteFocusTakenAlone", S::paste, kTake, To::unnamed, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The live key events, cut off after the first `keys` characters as if the
// server refused every key after them: those characters are really typed.
class CutOffKeys final : public platform::x11::KeyEvents {
 public:
  CutOffKeys(std::shared_ptr<platform::x11::KeyEvents> keys, std::size_t cutAt)
      : keys_(std::move(keys)), cutAt_(cutAt) {}

  platform::x11::KeyWindow keyWindow() override { return keys_->keyWindow(); }
  bool pasteShortcut(platform::x11::KeyWindow to) override { return keys_->pasteShortcut(to); }
  platform::x11::Typing type(std::string_view utf8, platform::x11::KeyWindow to,
                             const std::function<void(std::size_t)>& betweenBursts) override {
    const std::string typed = prefix(std::string(utf8), cutAt_);
    const platform::x11::Typing sent = keys_->type(typed, to, betweenBursts);
    if (sent.end != platform::x11::TypingEnd::finished) return sent;
    return {platform::x11::TypingEnd::refused, sent.typed};
  }

 private:
  std::shared_ptr<platform::x11::KeyEvents> keys_;
  std::size_t cutAt_;
};

// Typing that fails part-way hands only the rest to the fallback: the field
// holds the text once, and the result says how much typing put in.
TEST_F(XInsertionTest, TypingCutOffPartWayIsFinishedByPastingOnlyTheRest) {
  Sink sink = startSink("KloviSink");
  // 35 characters; the cut falls after "Ship the release on Friday, c".
  const std::string phrase = "Ship the release on Friday, café 🙂.";
  LiveInsertionParts parts = parts_;
  parts.keys = std::make_shared<CutOffKeys>(parts_.keys, 29);
  DictationInsertionOS os = liveInsertionOS(parts);
  std::string pasted;
  auto delay = os.sleep;
  os.sleep = [&, delay](double seconds) {
    pasted = sink.awaitPaste();
    delay(seconds);
  };
  DictationInserter inserter(std::move(os), 0.3);
  const auto result = inserter.insert(phrase, S::typing);
  EXPECT_EQ(sink.received(), phrase);
  EXPECT_EQ(pasted, "pasted " + std::to_string(std::string("afé 🙂.").size()) + "\n");
  const DictationInsertionReport expected{
      S::paste, sink.target("KloviSink"), true, {S::typing}, PartlyTyped{29, 35}};
  EXPECT_EQ(result, DictationInsertionResult(expected));
  EXPECT_EQ(DictationSettingsPolicy::testInsertionResultText(result),
            "Inserted into KloviSink via paste, clipboard restored (typing stopped after 29 of 35 "
            "characters, pasted the rest instead).");
}

// When no fallback puts the rest in, the field keeps what was typed, once,
// and the refusal says how much that was.
TEST_F(XInsertionTest, TypingCutOffWithNoFallbackSaysHowMuchWentIn) {
  Sink sink = startSink("KloviSink");
  const std::string phrase = "Ship the release on Friday, café 🙂.";
  LiveInsertionParts parts = parts_;
  parts.keys = std::make_shared<CutOffKeys>(parts_.keys, 29);
  DictationInsertionOS os = liveInsertionOS(parts);
  os.pasteboardWrite = [](const std::string&) { return false; };
  DictationInserter inserter(std::move(os), 0.3);
  const auto result = inserter.insert(phrase, S::typing);
  EXPECT_EQ(sink.received(), "Ship the release on Friday, c");
  EXPECT_EQ(result, DictationInsertionResult(NoStrategySucceeded{
                        {S::typing, S::paste, S::accessibility}, PartlyTyped{29, 35}}));
  EXPECT_EQ(DictationSettingsPolicy::testInsertionResultText(result),
            "The front app didn't accept the rest of the text (tried typing, paste, "
            "Accessibility), so only 29 of 35 characters were inserted.");
}

// The server refuses typing's second burst: only the first counts, and the
// paste that follows puts in the rest, the refused burst whole, once.
TEST_F(XInsertionTest, ABurstTheServerRefusedIsPutInByTheFallbackOnce) {
  Sink sink = startSink("KloviSink");
  // 60 letters on plain keys: three bursts of 20, each 40 key events.
  std::string text;
  for (int i = 0; i < 60; ++i) text += static_cast<char>('a' + i % 26);
  LiveInsertionParts parts = parts_;
  parts.keys = platform::x11::openXKeyEventsRefusing(
      xvfb_.display(), [](std::size_t event) { return event >= 40 && event < 80; });
  ASSERT_NE(parts.keys, nullptr);
  DictationInsertionOS os = liveInsertionOS(parts);
  std::string pasted;
  os.sleep = [&, delay = os.sleep](double seconds) {
    pasted = sink.awaitPaste();
    delay(seconds);
  };
  DictationInserter inserter(std::move(os), 0.3);
  EXPECT_EQ(inserter.insert(text, S::typing),
            DictationInsertionResult(DictationInsertionReport{
                S::paste, sink.target("KloviSink"), true, {S::typing}, PartlyTyped{20, 60}}));
  EXPECT_EQ(pasted, "pasted 40\n");
  EXPECT_EQ(sink.received(), text);
}

TEST_F(XInsertionTest, NoFrontWindowGetsTheFirstStrategyOnly) {
  Sink sink = startSink("KloviSink");
  ASSERT_EQ(sink.ask("yield"), "yielded");
  DictationInsertionOS os = liveInsertionOS(parts_);
  int pastes = 0;
  auto write = os.pasteboardWrite;
  os.pasteboardWrite = [&](const std::string&) {
    ++pastes;
    return false;
  };
  DictationInserter inserter(std::move(os), 0.3);
  EXPECT_EQ(inserter.insert("hello", S::paste),
            DictationInsertionResult(
                FrontAppChanged{DictationInsertionTarget{}, DictationInsertionTarget{}}));
  EXPECT_EQ(pastes, 1);
  EXPECT_EQ(sink.received(), "");
}

TEST_F(XInsertionTest, ServerEndingMidSessionRefusesWithoutEndingTheProcess) {
  Sink sink = startSink("KloviSink");
  xvfb_.stop();
  const auto result = inserter().insert("hello", S::typing);
  EXPECT_TRUE(std::holds_alternative<DictationRefusal>(result));
}

// The clipboard bookkeeping against another client copying at each step.
class LivePasteboardTest : public XInsertionTest {};

TEST_F(LivePasteboardTest, ACopyBetweenSnapshotAndWriteIsNeverOverwritten) {
  Sink sink = startSink("KloviSink");
  LivePasteboard pasteboard(*parts_.pasteboard);
  ASSERT_EQ(sink.ask("own before"), "owned");
  const auto saved = pasteboard.snapshot();
  ASSERT_EQ(saved, (PasteboardSnapshot{{{{"UTF8_STRING", "before"}, {"image/png", kSinkPng}}}}));
  ASSERT_EQ(sink.ask("own after"), "owned");
  EXPECT_FALSE(pasteboard.write("dictated"));
  EXPECT_EQ(clipboard(), kSinkClipboard("after"));
  EXPECT_FALSE(pasteboard.restore(*saved));
  EXPECT_EQ(clipboard(), kSinkClipboard("after"));
}

TEST_F(LivePasteboardTest, RestoreWithoutAWritePutsTheSnapshotBack) {
  Sink sink = startSink("KloviSink");
  LivePasteboard pasteboard(*parts_.pasteboard);
  ASSERT_EQ(sink.ask("own kept"), "owned");
  const auto saved = pasteboard.snapshot();
  ASSERT_TRUE(saved.has_value());
  ASSERT_EQ(sink.ask("own replaced"), "owned");
  // No write since: nothing to compare against, so the snapshot goes back.
  EXPECT_TRUE(pasteboard.restore(*saved));
  const auto back = clipboard();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(platform::x11::ClipboardTargets(back->begin(), back->end()),
            (platform::x11::ClipboardTargets{{"UTF8_STRING", "kept"}, {"image/png", kSinkPng}}));
  // An empty snapshot leaves nobody owning the clipboard.
  EXPECT_TRUE(pasteboard.restore(PasteboardSnapshot{}));
  EXPECT_EQ(clipboard(), platform::x11::ClipboardTargets{});
}

}  // namespace
}  // namespace klovi::voice
