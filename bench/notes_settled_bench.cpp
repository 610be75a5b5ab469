// The settled form of an Apple Notes body and its digest, over a 100 KB and
// a 1 MB body made of delivered blocks as Notes returns them (spans, line
// breaks, entities, emoji in bold, a user's edits). Every write to Notes is
// compared on this, so its cost must grow with the body, not faster: after
// the benchmarks, main times both sizes in the same run and prints the ratio
// (goal: under 15 for ten times the bytes), in wall time and in the thread's
// CPU time; the goal is held to the CPU ratio, since on a loaded machine the
// 1 MB run is preempted where the 100 KB one fits in one time slice.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_services.h"
#include "klovi/delivery/notes/notes_html_renderer.h"

namespace klovi::delivery {
namespace {

using R = NotesHTMLRenderer;

// One recording's block as Notes gives it back, about 1.6 KB.
std::string storedBlock(int n) {
  std::string b = "<div><a href=\"klovi-artifact:REC_" + std::to_string(n) +
                  "\"><br></a></div>\n<div><b><span style=\"font-size: 18px\">Summary</span>"
                  "</b></div>\n<div>We agreed to ship &amp; review <b>on Friday \xF0\x9F\x9A\x80"
                  "</b>.</div>\n<ul><li>Ana: draft the plan&nbsp;</li><li>Ben: <i>check</i><i> "
                  "numbers</i></li></ul><div><br></div>\n";
  for (int line = 0; line < 12; ++line) {
    b += "<div><span style=\"font-family: Helvetica\">Me: line " + std::to_string(line) +
         " of the transcript, with &lt;angle&gt; text and \xE2\x9D\xA4\xEF\xB8\x8F</span>"
         "<br></div>\n";
  }
  return b;
}

std::string body(size_t bytes) {
  std::string out =
      "<div><b><span style=\"font-size: 24px\">2026-03-07 09-05 Weekly</span>"
      "</b></div><div><br></div>";
  for (int n = 0; out.size() < bytes; ++n) out += storedBlock(n);
  out.resize(bytes);
  return out;
}

void BM_SettledDigest(benchmark::State& state) {
  const std::string html = body(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(R::settledDigest(html));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_SettledDigest)->Arg(100 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace klovi::delivery

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::string smallBody = klovi::delivery::body(100 * 1024);
  const std::string largeBody = klovi::delivery::body(1024 * 1024);
  using klovi::delivery::NotesHTMLRenderer;
  auto settle = [](const std::string& html) {
    return [&html] { benchmark::DoNotOptimize(NotesHTMLRenderer::settledDigest(html)); };
  };
  const double small = klovi::bench::medianSeconds(21, settle(smallBody));
  const double large = klovi::bench::medianSeconds(21, settle(largeBody));
  const auto [smallCpu, largeCpu] =
      klovi::bench::interleavedMedianCpuSeconds(41, settle(smallBody), settle(largeBody));
  std::printf("settled digest: 100 KB %.3f ms, 1 MB %.3f ms, ratio %.2f (wall)\n", small * 1e3,
              large * 1e3, large / small);
  std::printf("settled digest: 100 KB %.3f ms, 1 MB %.3f ms, ratio %.2f (CPU; goal < 15)\n",
              smallCpu * 1e3, largeCpu * 1e3, largeCpu / smallCpu);
  return largeCpu / smallCpu < 15 ? 0 : 1;
}
