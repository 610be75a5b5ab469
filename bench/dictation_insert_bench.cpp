// Dictation's two ways of putting 2,000 characters into the front
// application, in one run against a private Xvfb and our X client
// (voice-capture/tests/programs/x_text_sink.cpp): typed key by key through
// XTEST, and pasted (clipboard write, Ctrl+V, the client's read of the
// clipboard). Each is timed from the first call to the client holding the
// whole text, typing and pasting taking turns over KLOVI_BENCH_ROUNDS
// rounds (default 11); the goal is typing at most 10 times paste, judged on
// the medians of the run.
//
// The counters: typed_ms, pasted_ms and typed_over_pasted (the medians and
// their ratio), typed_low_ms/typed_high_ms and pasted_low_ms/pasted_high_ms
// (the spread), typed_posted_ms (the typing calls' own median, until the
// server has taken every key event), and paste_insert_ms for the whole paste
// strategy of the inserter, which keeps the text on the clipboard 0.3 s
// before the restore.
//
//   build/ci/bench/dictation_insert_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_services.h"
#include "interleaved_rounds.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/testing/xvfb_server.h"
#include "klovi/voice/dictation/dictation_inserter.h"
#include "klovi/voice/dictation/live_insertion_os.h"

namespace {

using Clock = std::chrono::steady_clock;
using klovi::testing::ChildProcess;

// 2,000 characters of prose with capitals, punctuation and line breaks, and
// two that no key of the map carries.
std::string text() {
  const std::string line = "We agreed to ship the release on Friday; Anna owns the notes (v2)!\n";
  std::string out;
  std::size_t characters = 0;
  while (characters + line.size() < 1996) {
    out += line;
    characters += line.size();
  }
  out += "é🙂";
  characters += 2;
  while (characters < 2000) {
    out += '.';
    ++characters;
  }
  return out;
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_TypedAgainstPasted(benchmark::State& state) {
  klovi::testing::XvfbServer xvfb;
  if (!xvfb.started()) {
    state.SkipWithError("no Xvfb");
    return;
  }
  klovi::testing::TempDir temp;
  ChildProcess sink({KLOVI_X_TEXT_SINK, temp.path() + "/sink.txt", "BenchSink"},
                    {.env = std::vector<std::string>{xvfb.displayEnv()}});
  if (sink.readLine() != "ready\n") {
    state.SkipWithError("the X client did not start");
    return;
  }
  const auto parts = klovi::voice::openLiveInsertionParts(xvfb.display());
  klovi::voice::DictationInsertionOS os = klovi::voice::liveInsertionOS(parts);
  const std::string words = text();
  const int rounds = static_cast<int>(klovi::bench::positiveSetting("KLOVI_BENCH_ROUNDS", 11));
  std::vector<double> typed, posted, pasted;
  double pasteInsert = 0;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      // Where the keys go, as the inserter reads it before its first
      // strategy; the whole inserter, that read included, is
      // paste_insert_ms.
      const klovi::voice::FrontRead into = os.frontmostApp();
      auto start = Clock::now();
      const bool typedOk =
          os.typeText(words, into).end == klovi::voice::TypingOutcome::End::finished;
      const double typedPosted = msSince(start);
      sink.send("sync\n");
      const std::string synced = sink.readLine();
      const double typedArrived = msSince(start);

      start = Clock::now();
      const bool pastedOk = os.pasteboardWrite(words) && os.postPasteShortcut(into);
      const std::string arrived = sink.readLine();
      const double pastedArrived = msSince(start);
      if (!typedOk || !pastedOk) return state.SkipWithError("an insertion failed");
      if (synced != "synced " + std::to_string(words.size() * (2 * round + 1)) + "\n" ||
          arrived != "pasted " + std::to_string(words.size()) + "\n") {
        return state.SkipWithError("the client did not receive the whole text");
      }
      typed.push_back(typedArrived);
      posted.push_back(typedPosted);
      pasted.push_back(pastedArrived);
    }

    klovi::voice::DictationInserter inserter(os, 0.3);
    const auto start = Clock::now();
    const auto result = inserter.insert(words, klovi::voice::DictationInsertionStrategy::paste);
    pasteInsert = msSince(start);
    sink.readLine();
    if (!std::holds_alternative<klovi::voice::DictationInsertionReport>(result)) {
      return state.SkipWithError("the inserter's paste failed");
    }
  }
  const auto typedFigures = klovi::bench::figuresOf(typed);
  const auto pastedFigures = klovi::bench::figuresOf(pasted);
  state.counters["typed_ms"] = typedFigures.median;
  state.counters["typed_low_ms"] = typedFigures.low;
  state.counters["typed_high_ms"] = typedFigures.high;
  state.counters["typed_posted_ms"] = klovi::bench::figuresOf(posted).median;
  state.counters["pasted_ms"] = pastedFigures.median;
  state.counters["pasted_low_ms"] = pastedFigures.low;
  state.counters["pasted_high_ms"] = pastedFigures.high;
  state.counters["typed_over_pasted"] = typedFigures.median / pastedFigures.median;
  state.counters["paste_insert_ms"] = pasteInsert;
  state.counters["rounds"] = rounds;
}

BENCHMARK(BM_TypedAgainstPasted)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
