// The speech-engine interface: what an engine that provides only the
// required parts gets by default, the route and backend texts, the error
// sentences, the capture ids and the settings-value quoting.
#include "klovi/voice/engines/dictation_asr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "klovi/voice/engines/config_warning_text.h"

namespace klovi::voice {
namespace {

// An engine that provides only requirements 1, 2 and 10.
class MinimalEngine final : public DictationASR {
 public:
  bool supportsStreaming() const override { return false; }
  std::expected<void, DictationASRError> warm(std::stop_token) override { return {}; }
  using DictationASR::transcribe;
  // The using line above keeps the base's other transcribe overloads visible. Without it this
  // override would hide them, and the calls with a capture or a phase observer would not compile.
  // The returned text carries the path, so a test can see which file got here.
  TranscribeResult transcribe(const std::string& file, std::stop_token) override {
    return "heard " + file;
  }
};

// Checks that the base class routes its longer transcribe overloads to the one required override,
// and that its optional methods have harmless defaults an engine may leave alone.
TEST(DictationASRTest, AnEngineWithOnlyTheRequiredPartsGetsTheDefaults) {
  MinimalEngine engine;
  int phases = 0;
  QuickNoteCaptureID capture;
  EXPECT_EQ(engine.transcribe("/a.m4a", capture, [&](ASRModelPhase) { ++phases; }),
            TranscribeResult("heard /a.m4a"));
  EXPECT_EQ(engine.transcribe("/b.m4a", [&](ASRModelPhase) { ++phases; }),
            TranscribeResult("heard /b.m4a"));
  // Both observers were accepted but not called, since the defaults do not make up phases for an
  // engine that reports none.
  EXPECT_EQ(phases, 0);
  EXPECT_EQ(engine.lastTranscribeRoute(), std::nullopt);
  EXPECT_EQ(engine.lastTranscribeReport(), (DictationTranscribeReport{}));
  EXPECT_EQ(engine.transcribeDeadline(), 600);
  // These have no result to check. The test only needs them to be callable on an engine that keeps
  // no capture or warm state.
  engine.beginCapture(capture);
  engine.abandonCapture(capture);
  engine.abandonCaptureNow();
  engine.setWarmEngine(true);
  engine.invalidateWarm();
  // Calls through the base type with just a file, as a holder of a shared DictationASR would, and
  // still reaches the override.
  DictationASR& asr = engine;
  EXPECT_EQ(asr.transcribe("/c.m4a"), TranscribeResult("heard /c.m4a"));
}

// The text must match byte for byte: another case or a blank at either end gives no route. Each
// known route is also turned back into its text, so the two directions cannot drift apart.
TEST(DictationASRTest, RouteTextsReadBackExactly) {
  struct Case {
    std::string text;
    std::optional<DictationTranscribeRoute> route;
  };
  for (const Case& c : std::vector<Case>{
           {"warm engine", DictationTranscribeRoute::warmEngine},
           {"pre-spawned engine", DictationTranscribeRoute::preSpawnedEngine},
           {"cold engine", DictationTranscribeRoute::coldEngine},
           {"in-process", DictationTranscribeRoute::inProcess},
           {"Warm engine", std::nullopt},
           {" warm engine", std::nullopt},
           {"warm engine ", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(transcribeRoute(c.text), c.route) << c.text;
    if (c.route) {
      EXPECT_EQ(text(*c.route), c.text);
    }
  }
}

TEST(DictationASRTest, BackendValuesAreCaseSensitiveAndInScreenOrder) {
  EXPECT_EQ(dictationASRBackend("sondrel"), DictationASRBackend::sondrel);
  EXPECT_EQ(dictationASRBackend("apple"), DictationASRBackend::apple);
  EXPECT_EQ(dictationASRBackend("parakeet"), DictationASRBackend::parakeet);
  // Parsing itself neither folds case nor trims. Blanks around a setting are dropped earlier, by
  // the choice rule, so this function must be given the bare word.
  EXPECT_EQ(dictationASRBackend("Apple"), std::nullopt);
  EXPECT_EQ(dictationASRBackend(" parakeet"), std::nullopt);
  // Collecting the labels in the order of kAllBackends checks order and wording at once; swapping
  // two backends fails the comparison.
  std::vector<std::string_view> labels;
  for (DictationASRBackend backend : kAllBackends) labels.push_back(label(backend));
  // Nothing here offers the system recogniser, so nothing names it.
  EXPECT_EQ(labels, (std::vector<std::string_view>{"Most accurate (recommended)", "",
                                                   "Parakeet (fast, on-device)"}));
}

TEST(DictationASRTest, ErrorsDescribeThemselvesWithTheirPrefix) {
  EXPECT_EQ(DictationASRError::audioFileNotFound("/x.m4a").description(),
            "Audio file not found: /x.m4a");
  EXPECT_EQ(DictationASRError::localeUnsupported("de_CH").description(),
            "Dictation is not supported for locale de_CH");
  EXPECT_EQ(DictationASRError::assetsUnavailable("none").description(),
            "Speech assets unavailable: none");
  EXPECT_EQ(DictationASRError::transcriptionFailed("boom").description(),
            "Transcription failed: boom");
  // Equality looks at both kind and detail: the same kind with the same detail is equal, while the
  // shared detail "a" under two kinds is not.
  EXPECT_EQ(DictationASRError::transcriptionFailed("a"),
            DictationASRError::transcriptionFailed("a"));
  EXPECT_NE(DictationASRError::transcriptionFailed("a"), DictationASRError::assetsUnavailable("a"));
}

TEST(QuickNoteCaptureIDTest, IdsFromManyThreadsAreAnUnbrokenRun) {
  // Taking this number uses it up, so the next id made anywhere in the process is before + 1.
  const std::uint64_t before = QuickNoteCaptureID().sequence();
  std::mutex mu;
  std::vector<std::uint64_t> seen;
  std::vector<std::thread> threads;
  // Eight threads making 250 ids each give the 2000 values expected below.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        const std::uint64_t value = QuickNoteCaptureID().sequence();
        // The id is drawn before the lock is taken, so the threads really compete for numbers. The
        // values can then be stored out of order, which is why they are sorted before the check.
        std::lock_guard lock(mu);
        seen.push_back(value);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), 2000u);
  // After sorting, position i must hold before + 1 + i, up to before + 2000. A repeated or skipped
  // number shifts the run and fails. No other thread may make ids meanwhile.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], before + 1 + i);
  QuickNoteCaptureID older;
  QuickNoteCaptureID newer;
  EXPECT_LT(older, newer);
  EXPECT_NE(older, newer);
  EXPECT_EQ(older, older);
  EXPECT_EQ(newer.sequence(), older.sequence() + 1);
  // The hash is that of the sequence number, which agrees with equality, so ids can be keys in
  // unordered containers.
  EXPECT_EQ(std::hash<QuickNoteCaptureID>{}(older), std::hash<std::uint64_t>{}(older.sequence()));
}

TEST(QuickNoteCaptureIDTest, AFinishedCaptureCarriesItsLeaseOrNone) {
  auto engine = std::make_shared<MinimalEngine>();
  QuickNoteCaptureID capture;
  QuickNoteFinishedCapture without{capture, "/a.m4a", std::nullopt};
  EXPECT_FALSE(without.engine);
  // The lease names the capture it was taken for as well as the engine. Both must match the
  // finished capture, and the lease shares ownership of the engine.
  QuickNoteFinishedCapture with{capture, "/a.m4a", QuickNoteEngineLease{capture, engine}};
  ASSERT_TRUE(with.engine);
  EXPECT_EQ(with.engine->capture, with.capture);
  EXPECT_EQ(with.engine->asr, engine);
}

// The limit counts kept characters, and the ellipsis comes on top: "abcd" at 3 gives three letters
// plus the ellipsis, while "abc" fits and gets none. At limit 0 any text becomes a lone ellipsis,
// but an empty text stays empty. Control and format characters each turn into one question mark.
// Three scalars in five bytes, cut at 2, keep the first two whole.
TEST(ConfigWarningTextTest, SanitizedCutsAndMasks) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"abc", 3, "abc"},
           {"abcd", 3, "abc\u2026"},
           {"a\tb", 60, "a?b"},
           {"", 0, ""},
           {"a", 0, "\u2026"},
           {"x\u200By", 60, "x?y"},                // a format character
           {"\u00e9t\u00e9", 2, "\u00e9t\u2026"},  // scalars, not bytes
           {"a\nb\x7f", 60, "a?b?"},
       }) {
    EXPECT_EQ(ConfigWarningText::sanitized(c.text, c.limit), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace klovi::voice
