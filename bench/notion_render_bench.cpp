// A meeting's Notion page rendered and put through the body check, for a
// six-minute and a one-hour transcript (a speaker turn every ten seconds).
// Every Notion delivery pays this before it sends, so its cost must grow
// with the transcript, not faster: after the benchmarks, main times both
// lengths in the same run and prints the ratio (goal: under 12 for ten times
// the minutes), in wall time and in the thread's CPU time; the goal is held
// to the CPU ratio, since on a loaded machine the one-hour render is
// preempted where the six-minute one fits in one time slice.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_services.h"
#include "klovi/delivery/notion/notion_block_renderer.h"
#include "klovi/platform/clock.h"

namespace klovi::delivery {
namespace {

std::string stamp(int seconds) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

NoteArtifact meeting(int minutes) {
  NoteArtifact note;
  note.artifactId = "bench-" + std::to_string(minutes);
  note.title = "Weekly sync";
  note.capturedAt = 1'772'870'700;
  note.source.audioPath = "/recordings/weekly.m4a";
  note.content.sections.summaryMarkdown =
      "## Summary\n\nWe agreed to ship **on Friday** \xF0\x9F\x9A\x80.\n\n- [ ] Ana: draft the "
      "plan\n- [x] Ben: check the *numbers*\n1. Review\n2. Ship\n";
  std::string transcript = "## Transcript\n\n_Audio: [[/recordings/weekly.m4a]]_\n\n";
  for (int second = 0; second < minutes * 60; second += 10) {
    transcript += "**Speaker " + std::to_string(second / 10 % 3 + 1) + "** _[" + stamp(second) +
                  "]_\nSo the plan is to look at the numbers again on Friday, check what "
                  "changed since last week, and agree on who writes it up \xE2\x9D\xA4\xEF\xB8\x8F."
                  "\n\n";
  }
  note.content.sections.transcriptMarkdown = std::move(transcript);
  return note;
}

const DeliveryContext& context() {
  static const DeliveryContext value{platform::fromUnixSeconds(1'800'000'000),
                                     platform::TimeZone::utc(), [] { return ""; }};
  return value;
}

NotionPageBody renderAndCheck(const NoteArtifact& note) {
  return NotionBlockRenderer::pageCreateBody(note, "K-bench", "fedcba98765432100fedcba987654321",
                                             context());
}

void BM_RenderAndCheck(benchmark::State& state) {
  const NoteArtifact note = meeting(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(renderAndCheck(note));
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * note.content.sections.transcriptMarkdown.size()));
}
BENCHMARK(BM_RenderAndCheck)->Arg(6)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace klovi::delivery

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using klovi::delivery::meeting;
  const auto shortNote = meeting(6);
  const auto longNote = meeting(60);
  if (klovi::delivery::renderAndCheck(longNote).kind !=
      klovi::delivery::NotionPageBody::Kind::ready) {
    std::printf("the one-hour page does not pass the body check\n");
    return 1;
  }
  using klovi::delivery::renderAndCheck;
  auto render = [](const klovi::delivery::NoteArtifact& note) {
    return [&note] { benchmark::DoNotOptimize(renderAndCheck(note)); };
  };
  const double small = klovi::bench::medianSeconds(21, render(shortNote));
  const double large = klovi::bench::medianSeconds(21, render(longNote));
  const auto [smallCpu, largeCpu] =
      klovi::bench::interleavedMedianCpuSeconds(41, render(shortNote), render(longNote));
  std::printf("Notion page render and check: 6 min %.3f ms, 60 min %.3f ms, ratio %.2f (wall)\n",
              small * 1e3, large * 1e3, large / small);
  std::printf(
      "Notion page render and check: 6 min %.3f ms, 60 min %.3f ms, ratio %.2f (CPU; goal < 12)\n",
      smallCpu * 1e3, largeCpu * 1e3, largeCpu / smallCpu);
  return largeCpu / smallCpu < 12 ? 0 : 1;
}
