// Model phases read from raw standard-error bytes, and the one sentence that
// words a failed engine run.
#include "klovi/app/engine/engine_model_phase.h"

#include <gtest/gtest.h>

#include "klovi/app/engine/engine_client.h"

namespace klovi::app {
namespace {

using P = EngineModelPhase;
using Phases = std::vector<EngineModelPhase>;

TEST(EngineModelPhaseScannerTest, RecognisesPhaseAndLockLines) {
  struct Case {
    std::string line;
    std::optional<P> expected;
  };
  // The waiting phases are not accepted as values of a phase line; they come from the lock
  // messages and from the wait line. The start "waiting:" isn't enough either, since the message
  // about a model not yet on disk gives nothing. A wait line needs readable JSON, and one with
  // only a model is refused. Spaces, tabs and a final carriage return around a line are dropped,
  // but an invalid byte spoils it.
  const std::vector<Case> cases = {
      {"klovi-model-phase: ready", P::ready},
      {"klovi-model-phase: ready\r", P::ready},
      {" \tklovi-model-phase:   preparing  ", P::preparing},
      {"klovi-model-phase:downloading", P::downloading},
      {"klovi-model-phase: waiting-for-lock", std::nullopt},
      {"klovi-model-phase: compiling", std::nullopt},
      {"waiting: another klovi-engine instance is loading/compiling the model…", P::waitingForLock},
      {"still waiting for the model-load lock (30 s)", P::waitingForLock},
      {"waiting: the speech model isn't on disk yet; it's fetched once the model lock is free…",
       std::nullopt},
      {R"(klovi-model-wait: {"folder":"/m/openai_whisper-tiny","model":"tiny"})",
       P::waitingForDownload},
      {R"(klovi-model-wait: {"model":"tiny"})", std::nullopt},
      {"klovi-model-wait: not json", std::nullopt},
      {"klovi-model-phase: waiting-for-download", std::nullopt},
      {"klovi-transcribe-progress: 40", std::nullopt},
      {"", std::nullopt},
      {"klovi-model-phase: ready\xff", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EngineModelPhaseScanner::phase(c.line), c.expected) << c.line;
  }
}

TEST(EngineModelPhaseScannerTest, ALineCountsOnceItsLineFeedArrives) {
  EngineModelPhaseScanner scanner;
  // Without a line feed the text is only kept, to be joined with the next piece.
  EXPECT_EQ(scanner.feed("klovi-model-phase: down"), Phases{});
  // "down" and "loading" join into one line across the two calls. The carriage return before the
  // second line feed is dropped, and "prep" stays pending.
  EXPECT_EQ(scanner.feed("loading\nklovi-model-phase: ready\r\nklovi-model-phase: prep"),
            (Phases{P::downloading, P::ready}));
  // Output that ends without a line feed gives nothing for its last line.
  EXPECT_EQ(scanner.feed("aring"), Phases{});
}

TEST(EngineModelPhaseScannerTest, OverLongLinesAreSkippedWhole) {
  EngineModelPhaseScanner scanner;
  // The 5000 letters are over the line limit, so everything up to their line feed is thrown away;
  // the line after it is read normally.
  std::string text = std::string(5000, 'a') + "\nklovi-model-phase: ready\n";
  EXPECT_EQ(scanner.feed(text), Phases{P::ready});

  // The phase text has 24 bytes, so 4072 spaces bring the line to exactly 4096, the longest that
  // still counts. The line feed isn't part of that length.
  std::string exact = "klovi-model-phase: ready";
  exact.insert(0, 4096 - exact.size(), ' ');
  EXPECT_EQ(scanner.feed(exact + "\n"), Phases{P::ready});
  // One more space makes 4097 bytes, and the line is dropped even though trimming would leave the
  // same phase.
  EXPECT_EQ(scanner.feed(" " + exact + "\n"), Phases{});
}

TEST(EngineModelPhaseScannerTest, ACountBoundsWhatIsConsumed) {
  EngineModelPhaseScanner scanner;
  const std::string line = "klovi-model-phase: ready\n";
  // A count of zero or less consumes nothing and leaves no pending text behind, so the full line
  // fed below is still recognised.
  EXPECT_EQ(scanner.feed(line.data(), line.size(), 0), Phases{});
  EXPECT_EQ(scanner.feed(line.data(), line.size(), -4), Phases{});
  // A count beyond the text is cut to its real size of 25 bytes, so nothing past its end is read.
  EXPECT_EQ(scanner.feed(line.data(), line.size(), 1000), Phases{P::ready});
  EXPECT_EQ(scanner.feed(line.data(), line.size(), 5), Phases{});  // "klovi" pending
  // The line feed completes the pending "klovi", which is no phase line, so the bytes beyond the
  // count of 5 were really left out.
  EXPECT_EQ(scanner.feed("\n"), Phases{});
}

// The wait line's facts stay with the scanner for whoever heard the phase.
TEST(EngineModelPhaseScannerTest, AWaitLineLeavesItsFactsWithTheScanner) {
  EngineModelPhaseScanner scanner;
  EXPECT_EQ(scanner.lastWait(), std::nullopt);
  // Three lines give two phases: the closing sentence for people repeats the wait and adds none.
  // The unknown key "later" doesn't make the JSON line unreadable.
  EXPECT_EQ(
      scanner.feed(
          "klovi-model-phase: downloading\n"
          R"(klovi-model-wait: {"bytes":77691713,"fault":"no network connection to the model hub",)"
          R"("file":"ggml-tiny.bin","folder":"/h/m/openai_whisper-tiny","hub_reachable":false,)"
          R"("model":"tiny","retry_in":30,"size":"78 MB","later":1})"
          "\nwaiting: couldn't fetch the speech model (...) \u2014 trying again in 30s\u2026\n"),
      (Phases{P::downloading, P::waitingForDownload}));
  library::SpeechModelWait expected;
  expected.model = "tiny";
  expected.file = "ggml-tiny.bin";
  expected.size = "78 MB";
  expected.bytes = 77691713;
  expected.folder = "/h/m/openai_whisper-tiny";
  expected.fault = "no network connection to the model hub";
  expected.hubReachable = false;
  expected.retryIn = 30;
  // The facts outlast the feed call and are not cleared by the line that followed the wait line.
  EXPECT_EQ(scanner.lastWait(), expected);
}

TEST(EngineModelPhaseTest, RawValuesRoundTrip) {
  // All five phases have a raw value that leads back to them, including the two waiting ones that
  // a phase line may not carry.
  for (P phase :
       {P::preparing, P::downloading, P::ready, P::waitingForLock, P::waitingForDownload}) {
    EXPECT_EQ(engineModelPhase(rawValue(phase)), phase);
  }
  EXPECT_EQ(engineModelPhase("Ready"), std::nullopt);
}

TEST(EngineFailureReasonTest, TakesTheLastMeaningfulLine) {
  // The search runs over blank, phase and progress lines to the last real message, which is
  // returned without its outer spaces and tab.
  EXPECT_EQ(EngineClient::failureReason(
                1,
                "klovi-model-phase: ready\n  could not read the recording \t\n"
                "klovi-transcribe-progress: 10\nklovi-transcribe-progress: 20\n\n"),
            "could not read the recording");
  // Lock notices and phases explain no failure, so when nothing else was printed the sentence
  // falls back to the exit status.
  EXPECT_EQ(EngineClient::failureReason(
                3,
                "waiting: another klovi-engine instance is loading/compiling the model…\n"
                "still waiting for the model-load lock (60 s)\nklovi-model-phase: ready\n"),
            "the Klovi engine exited with status 3");
  EXPECT_EQ(EngineClient::failureReason(9, ""), "the Klovi engine exited with status 9");
  EXPECT_EQ(EngineClient::failureReason(1, "bad \xff byte"), "bad \xEF\xBF\xBD byte");
  // A reason is cut to 300 characters with no mark to show the cut.
  std::string longLine(400, 'e');
  EXPECT_EQ(EngineClient::failureReason(1, longLine + "\n"), std::string(300, 'e'));
  // Characters, not bytes: 400 two-byte letters keep 300 letters.
  std::string accented;
  for (int i = 0; i < 400; ++i) accented += "é";
  // The 300 letters kept take two bytes each, hence 600.
  EXPECT_EQ(EngineClient::failureReason(1, accented).size(), 600u);
}

}  // namespace
}  // namespace klovi::app
