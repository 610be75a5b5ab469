// The engine's text verbs on a three-hour meeting: `format` (read, decode,
// render the Markdown) and `usage-line` (read, decode, count), each on the
// same transcript file of about 4,000 segments.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "bench_services.h"
#include "klovi/engine/transcript_markdown.h"
#include "klovi/engine/usage_line.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"

namespace {

// Both benchmarks take their input from one generated JSON transcript, built from these words.
// Whichever runs first creates the file before its timed loop starts, and the other reuses it.
// Each iteration hands the path to the engine again, so file reading is part of the measured time.
const char* const kWords[] = {"we",     "should", "ship",   "the",    "release", "on",
                              "Friday", "after",  "review", "budget", "numbers", "look",
                              "fine",   "café",   "okay",   "next",   "sprint",  "plan"};

// A transcript of `segments` segments over three hours, two speakers taking
// turns in runs, written once to a temporary file.
std::string makeTranscript(int segments) {
  std::mt19937 random(42);  // fixed seed: every run measures the same file
  std::string json = "{\"language\":\"en\",\"segments\":[";
  // For 4000 segments this is 10800 / 4000 = 2.7 s; a segment lasts 0.9 of it, 2.43 s, leaving a
  // 0.27 s gap before the next.
  double step = 3 * 3600.0 / segments;
  for (int i = 0; i < segments; ++i) {
    std::string text;
    // Gives 8 to 31 words.
    int words = 8 + static_cast<int>(random() % 24);
    for (int w = 0; w < words; ++w) {
      if (w) text.push_back(' ');
      // No word holds a quote or backslash, so the text needs no JSON escaping; a new word must
      // keep to that.
      text += kWords[random() % std::size(kWords)];
    }
    // Runs of three: segments 0-2 are "me", 3-5 "others", 6-8 "me" again.
    const char* speaker = (i / 3) % 2 ? "others" : "me";
    json += fmt::format(
        "{}{{\"start\":{:.2f},\"end\":{:.2f},\"text\":\" {}\",\"speaker\":\"{}\","
        "\"no_speech_prob\":0.01,\"compression_ratio\":1.4,\"avg_logprob\":-0.2}}",
        i ? "," : "", i * step, i * step + step * 0.9, text, speaker);
  }
  json += "],\"text\":\"\"}";
  std::string path = fmt::format("/tmp/klovi-engine-bench-{}.json", getpid());
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a reader gets the path.
  std::ofstream(path, std::ios::binary) << json;
  return path;
}

const std::string& transcriptPath() {
  static const std::string path = [] {
    std::string p = makeTranscript(4000);
    // atexit takes a plain function pointer, so the lambda cannot capture p and rebuilds the name;
    // it must match the one in makeTranscript.
    std::atexit([] { unlink(fmt::format("/tmp/klovi-engine-bench-{}.json", getpid()).c_str()); });
    return p;
  }();
  return path;
}

void BM_FormatThreeHourTranscript(benchmark::State& state) {
  auto& fs = klovi::bench::services().fs;
  const std::string& path = transcriptPath();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto markdown = klovi::engine::formatTranscriptFile(fs, path, "/rec/meeting.m4a");
    if (!markdown) state.SkipWithError(markdown.error().description().c_str());
    bytes = markdown->size();
    benchmark::DoNotOptimize(markdown);
  }
  state.counters["markdown_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FormatThreeHourTranscript)->Unit(benchmark::kMillisecond);

void BM_UsageLineThreeHourTranscript(benchmark::State& state) {
  auto& fs = klovi::bench::services().fs;
  const std::string& path = transcriptPath();
  for (auto _ : state) {
    auto line = klovi::engine::usageLine(fs, klovi::bench::services().clock, path, std::nullopt,
                                         1700000000, "ok", "ok", {});
    if (!line) state.SkipWithError(line.error().description().c_str());
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_UsageLineThreeHourTranscript)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
