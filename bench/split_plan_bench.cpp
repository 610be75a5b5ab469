// The split sheet over a three-hour recording: 4,000 transcript segments
// (as the engine writes them, with its scores) and 300 proposed cuts, read
// into a split plan from the transcript file and from the resplit script's
// candidates answer; then the editor's clicks as the sheet makes them, on an
// editor loaded through a resplit script that prints the answer: toggling a
// cut, clicking the bar, and reading the active cut times and the pieces
// after an edit. Targets: a load under 50 ms, each click under 1 ms.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_services.h"
#include "klovi/app/history/history_actions.h"
#include "klovi/app/history/split_candidates_parser.h"
#include "klovi/app/history/split_editor_model.h"
#include "klovi/app/history/split_plan.h"
#include "klovi/app/history/split_transcript.h"
#include "three_hour_split.h"

namespace klovi::app {
namespace {

constexpr int kSegments = bench::kSplitSegments;
constexpr double kDuration = bench::kSplitDuration;
using bench::Lcg;

std::vector<SplitCandidate> candidates() {
  auto parsed =
      SplitCandidatesParser::parse("{\"candidates\":" + bench::splitCandidatesJson() + "}");
  return parsed ? parsed->candidates : std::vector<SplitCandidate>();
}

bench::ThreeHourSplit& scratch() {
  static bench::ThreeHourSplit made("klovi-split-bench");
  return made;
}

void BM_TranscriptFileIntoPlan(benchmark::State& state) {
  const std::vector<SplitCandidate> proposed = candidates();
  platform::FileSystem& fs = bench::services().fs;
  for (auto _ : state) {
    auto segments = SplitTranscript::load(fs, scratch().transcript());
    SplitPlan plan(std::move(*segments), proposed, kDuration);
    benchmark::DoNotOptimize(plan.cuts().data());
  }
  state.counters["segments"] = kSegments;
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(scratch().transcript()));
}

void BM_CandidatesAnswerIntoPlan(benchmark::State& state) {
  const std::string& answer = scratch().answer;
  std::size_t cuts = 0;
  for (auto _ : state) {
    auto parsed = SplitCandidatesParser::parse(answer);
    SplitPlan plan(std::move(*parsed->segments), parsed->candidates, parsed->durationSeconds);
    cuts = plan.cuts().size();
    benchmark::DoNotOptimize(plan.cuts().data());
  }
  state.counters["cuts"] = static_cast<double>(cuts);
  state.counters["bytes"] = static_cast<double>(answer.size());
}

// An editor loaded as the sheet loads it: the candidates run, then the plan.
std::unique_ptr<SplitEditorModel> loadedEditor() {
  platform::Services& sys = bench::services();
  const std::string dir = scratch().dir;
  auto actions = std::make_shared<const HistoryActions>(
      AppEnvironment(dir + "/root", dir + "/state", dir), sys, bench::refusals());
  SplitTarget target(scratch().audio(), scratch().transcript(),
                     SplitDestination::vault("/vault/Meetings/Long.md", "/vault/_archive"),
                     std::nullopt, std::nullopt, false);
  auto editor = std::make_unique<SplitEditorModel>(target, actions, sys.fs);
  QEventLoop loop;
  editor->load([&loop] { loop.quit(); });
  loop.exec();
  return editor;
}

void BM_EditorToggle(benchmark::State& state) {
  auto editor = loadedEditor();
  const std::string id = editor->plan()->cuts()[editor->plan()->cuts().size() / 2].id;
  for (auto _ : state) {
    editor->toggle(id);
    benchmark::DoNotOptimize(editor->plan()->cuts().data());
  }
  state.counters["cuts"] = static_cast<double>(editor->plan()->cuts().size());
}

// Two clicks per iteration, so the plan keeps its size: one at a random
// time (it places or switches a cut at the nearest boundary), one on that
// boundary (it switches the cut back or deletes it).
void BM_EditorClickBarTwice(benchmark::State& state) {
  auto editor = loadedEditor();
  Lcg random;
  for (auto _ : state) {
    const double t = random.unit() * kDuration;
    editor->clickBar(t, 0);
    editor->clickBar(*editor->plan()->snap(t), 0);
    benchmark::DoNotOptimize(editor->focus());
  }
  state.counters["cuts"] = static_cast<double>(editor->plan()->cuts().size());
}

void BM_EditorCutTimes(benchmark::State& state) {
  auto editor = loadedEditor();
  for (auto _ : state) benchmark::DoNotOptimize(editor->cutTimes());
  state.counters["active"] = static_cast<double>(editor->cutTimes().size());
}

void BM_EditorPieces(benchmark::State& state) {
  auto editor = loadedEditor();
  for (auto _ : state) benchmark::DoNotOptimize(editor->plan()->pieces());
}

// One click as the sheet sees it: the edit, then what the sheet redraws
// (the active cut times, the pieces, the cut rows and the button title);
// the next iteration's click undoes it.
void BM_EditorClickThenRedraw(benchmark::State& state) {
  auto editor = loadedEditor();
  Lcg random;
  bool undo = false;
  double placed = 0;
  for (auto _ : state) {
    if (undo) {
      editor->clickBar(placed, 0);
    } else {
      const double t = random.unit() * kDuration;
      editor->clickBar(t, 0);
      placed = editor->plan()->snap(t).value_or(t);
    }
    undo = !undo;
    benchmark::DoNotOptimize(editor->cutTimes());
    benchmark::DoNotOptimize(editor->plan()->pieces());
    benchmark::DoNotOptimize(editor->plan()->cutsBySegment());
    benchmark::DoNotOptimize(editor->splitButtonTitle());
  }
  state.counters["cuts"] = static_cast<double>(editor->plan()->cuts().size());
}

BENCHMARK(BM_TranscriptFileIntoPlan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CandidatesAnswerIntoPlan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorToggle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EditorClickBarTwice)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EditorCutTimes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EditorPieces)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EditorClickThenRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace klovi::app

int main(int argc, char** argv) {
  // The editor lives on the thread of the application object, as in the app.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
