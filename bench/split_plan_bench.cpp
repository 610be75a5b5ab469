// The split sheet over a three-hour recording: 4,000 transcript segments
// (as the engine writes them, with its scores) and 300 proposed cuts, read
// into a split plan from the transcript file and from the resplit script's
// candidates answer; then the editor's clicks as the sheet makes them, on an
// editor loaded through a resplit script that prints the answer: toggling a
// cut, clicking the bar, and reading the active cut times and the pieces
// after an edit. Targets: a load under 50 ms, each click under 1 ms.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_services.h"
#include "klovi/app/history/split_candidates_parser.h"
#include "klovi/app/history/split_editor_model.h"
#include "klovi/app/history/split_plan.h"
#include "klovi/app/history/split_transcript.h"
#include "klovi/app/history/history_actions.h"

namespace klovi::app {
namespace {

constexpr int kSegments = 4000;
constexpr int kCandidates = 300;
constexpr double kDuration = 3 * 3600;

// A fixed-seed generator, so every run measures the same transcript.
class Lcg {
 public:
  std::uint64_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_ >> 33;
  }
  double unit() { return static_cast<double>(next() % 1'000'000) / 1'000'000; }

 private:
  std::uint64_t state_ = 20261219;
};

const char* const kWords[] = {"we",     "should", "ship",   "the",     "budget", "review",
                              "before", "friday", "and",    "then",    "hiring", "plan",
                              "looks",  "good",   "thanks", "roadmap", "item",   "next"};

// The segments as JSON objects, in time order.
std::string segmentsJson() {
  Lcg random;
  std::string out = "[";
  const double step = kDuration / kSegments;
  for (int i = 0; i < kSegments; ++i) {
    std::string text;
    const int words = 6 + static_cast<int>(random.next() % 12);
    for (int w = 0; w < words; ++w) {
      if (w > 0) text += ' ';
      text += kWords[random.next() % std::size(kWords)];
    }
    const double start = i * step;
    if (i > 0) out += ',';
    out += "{\"start\":" + std::to_string(start) +
           ",\"end\":" + std::to_string(start + step * 0.9) + ",\"speaker\":\"" +
           (i % 3 ? "me" : "others") + "\",\"text\":\"" + text +
           "\",\"no_speech_prob\":0.02,\"compression_ratio\":1.3,\"avg_logprob\":-0.2}";
  }
  return out + "]";
}

std::string candidatesJson() {
  Lcg random;
  std::string out = "[";
  for (int i = 0; i < kCandidates; ++i) {
    if (i > 0) out += ',';
    out += "{\"t\":" + std::to_string(random.unit() * kDuration) +
           ",\"reason\":\"silence_gap_40s\",\"score\":" + std::to_string(random.unit()) + "}";
  }
  return out + "]";
}

std::vector<SplitCandidate> candidates() {
  auto parsed = SplitCandidatesParser::parse("{\"candidates\":" + candidatesJson() + "}");
  return parsed ? parsed->candidates : std::vector<SplitCandidate>();
}

void write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A scratch folder with the transcript file, the candidates answer and a
// resource root whose bin/klovi-resplit prints that answer.
struct Scratch {
  Scratch() {
    dir = bench::scratchParent() + "/klovi-split-bench-" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/root/bin");
    std::filesystem::create_directories(dir + "/state");
    const std::string segments = segmentsJson();
    write(transcript(), "{\"language\":\"en\",\"text\":\"\",\"segments\":" + segments + "}");
    answer = "{\"candidates\":" + candidatesJson() +
             ",\"duration_seconds\":" + std::to_string(kDuration) + ",\"segments\":" + segments +
             "}\n";
    write(dir + "/answer.json", answer);
    const std::string script = dir + "/root/bin/klovi-resplit";
    write(script, "#!/bin/bash\nexec cat '" + dir + "/answer.json'\n");
    ::chmod(script.c_str(), 0755);
  }
  ~Scratch() { std::filesystem::remove_all(dir); }
  std::string transcript() const { return dir + "/rec.m4a.transcript.json"; }

  std::string dir;
  std::string answer;
};

Scratch& scratch() {
  static Scratch made;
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
  SplitTarget target(dir + "/rec.m4a", scratch().transcript(),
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
