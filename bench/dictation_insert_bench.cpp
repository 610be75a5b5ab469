// Dictation's two ways of putting 2,000 characters into the front
// application, in one run against a private Xvfb and our X client
// (voice-capture/tests/programs/x_text_sink.cpp): typed key by key through
// XTEST, and pasted (clipboard write, Ctrl+V, the client's read of the
// clipboard). Each is timed from the first call to the client holding the
// whole text; the goal is typing at most 10 times paste.
//
// The counters: typed_ms, pasted_ms and typed_over_pasted for the arrival
// of the text, and paste_insert_ms for the whole paste strategy of the
// inserter, which keeps the text on the clipboard 0.3 s before the restore.
//
//   build/ci/bench/dictation_insert_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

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
  double typed = 0;
  double posted = 0;
  double pasted = 0;
  double pasteInsert = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const bool typedOk = os.typeText(words);
    posted = msSince(start);
    sink.send("sync\n");
    const std::string synced = sink.readLine();
    typed = msSince(start);

    start = Clock::now();
    const bool pastedOk = os.pasteboardWrite(words) && os.postPasteShortcut();
    const std::string arrived = sink.readLine();
    pasted = msSince(start);

    klovi::voice::DictationInserter inserter(os, 0.3);
    start = Clock::now();
    const auto result = inserter.insert(words, klovi::voice::DictationInsertionStrategy::paste);
    pasteInsert = msSince(start);
    sink.readLine();
    if (!typedOk || !pastedOk ||
        !std::holds_alternative<klovi::voice::DictationInsertionReport>(result)) {
      state.SkipWithError("an insertion failed");
    }
    if (synced != "synced " + std::to_string(words.size()) + "\n" ||
        arrived != "pasted " + std::to_string(words.size()) + "\n") {
      state.SkipWithError("the client did not receive the whole text");
    }
  }
  state.counters["typed_ms"] = typed;
  state.counters["typed_posted_ms"] = posted;
  state.counters["pasted_ms"] = pasted;
  state.counters["typed_over_pasted"] = typed / pasted;
  state.counters["paste_insert_ms"] = pasteInsert;
}

BENCHMARK(BM_TypedAgainstPasted)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
