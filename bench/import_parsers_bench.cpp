// Transcript import: format detection plus parsing, as `import apply` runs
// them, on a three-hour WebVTT meeting and on 100 MB caption files (SubRip
// and WebVTT), all generated in memory with a fixed seed. Reported as
// bytes processed (MB/s); the goal is at least 100 MB/s. The segments are
// the engine's JSON-object segments, as the note builder takes them.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <string>

#include "klovi/engine/import_parsers.h"

namespace {

using klovi::engine::ImportParsers;

const char* const kWords[] = {"we",     "should",  "ship",   "the",    "release", "on",
                              "Friday", "after",   "review", "budget", "numbers", "look",
                              "fine",   "café",    "okay",   "next",   "sprint",  "plan",
                              "naïve",  "déjà vu", "Ana",    "vendor", "calls",   "slides"};

std::string words(std::mt19937& random, int count) {
  std::string text;
  for (int w = 0; w < count; ++w) {
    if (w) text.push_back(' ');
    text += kWords[random() % std::size(kWords)];
  }
  return text;
}

// Times wrap after 99 hours: a SubRip hour field has one or two digits,
// and 100 MB of captions is far longer than that.
std::string stamp(double seconds, char separator) {
  seconds = std::fmod(seconds, 99 * 3600.0);
  const auto millis = static_cast<long long>(seconds * 1000);
  return fmt::format("{:02d}:{:02d}:{:02d}{}{:03d}", millis / 3600000, millis / 60000 % 60,
                     millis / 1000 % 60, separator, millis % 1000);
}

// WebVTT cues of about three seconds with identifiers, settings, voice tags
// and styling, until the text reaches `bytes` (or `seconds` of meeting).
std::string webVtt(std::size_t bytes, double seconds) {
  std::mt19937 random(7);
  std::string text = "WEBVTT - generated meeting\n\nNOTE exported for the benchmark\n\n";
  double at = 0;
  for (int cue = 1; text.size() < bytes && at < seconds; ++cue) {
    const double length = 1.5 + static_cast<double>(random() % 3000) / 1000;
    text += fmt::format("cue-{}\n{} --> {} align:start position:10%\n", cue, stamp(at, '.'),
                        stamp(at + length, '.'));
    const char* speaker = (cue / 4) % 2 ? "Ana Lima" : "Bob";
    text += fmt::format("<v {}>{} <i>{}</i>\n{}</v>\n\n", speaker, words(random, 6),
                        words(random, 2), words(random, 8));
    at += length + 0.2;
  }
  return text;
}

std::string subRip(std::size_t bytes) {
  std::mt19937 random(11);
  std::string text;
  double at = 0;
  for (int cue = 1; text.size() < bytes; ++cue) {
    const double length = 1.5 + static_cast<double>(random() % 3000) / 1000;
    text += fmt::format("{}\n{} --> {}\n", cue, stamp(at, ','), stamp(at + length, ','));
    text +=
        fmt::format("{}: {}\n{}\n\n", cue % 3 ? "Ana" : "Bob", words(random, 7), words(random, 6));
    at += length + 0.2;
  }
  return text;
}

// Freeing a million segments of one iteration and the allocator tidying
// up after them is no part of detecting and parsing the next file: both
// happen with the timer stopped, as in a fresh engine process.
void release(
    benchmark::State& state,
    std::expected<std::vector<klovi::engine::Segment>, ImportParsers::ParseError>& parsed) {
  state.PauseTiming();
  parsed = {};
  malloc_trim(0);
  state.ResumeTiming();
}

// As `import apply` reads a transcript: the line ends normalised once,
// then the format detected and the text parsed.
void detectAndParse(benchmark::State& state, const std::string& text) {
  std::size_t segments = 0;
  for (auto _ : state) {
    const std::string normalized = ImportParsers::normalizedText(text);
    const std::string format = ImportParsers::detectFormat(normalized, std::nullopt);
    auto parsed = ImportParsers::parse(normalized, format);
    segments = parsed ? parsed->size() : 0;
    benchmark::DoNotOptimize(segments);
    release(state, parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_ThreeHourWebVtt(benchmark::State& state) {
  static const std::string text = webVtt(std::string::npos, 3 * 3600);
  detectAndParse(state, text);
}
BENCHMARK(BM_ThreeHourWebVtt)->Unit(benchmark::kMillisecond);

void BM_HundredMegabyteSubRip(benchmark::State& state) {
  static const std::string text = subRip(100'000'000);
  detectAndParse(state, text);
}
BENCHMARK(BM_HundredMegabyteSubRip)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HundredMegabyteWebVtt(benchmark::State& state) {
  static const std::string text = webVtt(100'000'000, 1e12);
  detectAndParse(state, text);
}
BENCHMARK(BM_HundredMegabyteWebVtt)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same SubRip file written on Windows.
void BM_HundredMegabyteSubRipCrlf(benchmark::State& state) {
  static const std::string text = [] {
    std::string crlf;
    for (char c : subRip(100'000'000)) {
      if (c == '\n') crlf.push_back('\r');
      crlf.push_back(c);
    }
    return crlf;
  }();
  detectAndParse(state, text);
}
BENCHMARK(BM_HundredMegabyteSubRipCrlf)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
