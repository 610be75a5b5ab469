// Joining three recordings of one meeting, next to FFmpeg's own stream copy
// of the same tracks, in the same run: `klovi-engine join files` (reading
// and checking the inputs, writing the joined file, reading it back and
// naming it; the transcribe pipeline is a script that exits at once) against
// `ffmpeg -f concat -c copy` of the same three files into one two-track
// file. Both are child processes timed from start to exit. Reports both
// times and their ratio (the goal: the join takes at most 1.2 times the
// stream copy's time).
//
// The recordings are two-track AAC meetings (espeak-ng speech over sox
// silence, encoded by ffmpeg), KLOVI_BENCH_JOIN_MINUTES long each (default
// 20), made once per run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_services.h"
#include "generated_meeting.h"
#include "klovi/testing/run_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using klovi::engine::testing::runProgram;

struct Setup {
  fs::path root;
  std::vector<std::string> inputs;
  std::vector<std::string> env;
  bool ok = false;
};

Setup& setup() {
  static Setup s = [] {
    Setup made;
    std::string pattern = klovi::bench::scratchParent() + "/klovi-join-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return made;
    made.root = pattern;
    for (const char* folder : {"work", "in", "lib", "rec", "notes"}) {
      fs::create_directories(made.root / folder);
    }
    const double minutes = klovi::bench::positiveSetting("KLOVI_BENCH_JOIN_MINUTES", 20);
    // One minute of meeting, looped by stream copy to the wanted length.
    const std::string minute = (made.root / "work/minute.m4a").string();
    if (!klovi::bench::makeMeeting(made.root / "work", minute, 60)) return made;
    const int loops = static_cast<int>(minutes) - 1;
    for (int i = 0; i < 3; ++i) {
      const std::string input =
          (made.root / fmt::format("in/2025-03-04_1{}-00-00.m4a", i)).string();
      if (runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop",
                      std::to_string(loops), "-i", minute, "-map", "0:a", "-c", "copy", "-f", "mp4",
                      input}) != 0) {
        return made;
      }
      made.inputs.push_back(input);
    }
    std::ofstream(made.root / "lib/transcribe-and-append.sh") << "exit 0\n";
    std::ofstream list(made.root / "work/list.txt");
    for (const std::string& input : made.inputs) list << "file '" << input << "'\n";
    made.env = {"HOME=" + made.root.string(),
                "PATH=/usr/bin:/bin",
                "TZ=UTC",
                "LIB_DIR=" + (made.root / "lib").string(),
                "KLOVI_AUDIO_DIR=" + (made.root / "rec").string(),
                "KLOVI_STATE_DIR=" + (made.root / "work").string()};
    made.ok = true;
    return made;
  }();
  return s;
}

double secondsOf(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 bool& failed) {
  const auto start = Clock::now();
  const klovi::testing::ProcessResult run = klovi::testing::runProcess(argv, "", env, {});
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (run.status != 0) failed = true;
  return seconds;
}

void BM_JoinThreeRecordings(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("could not make the recordings (sox, espeak-ng, ffmpeg)");
    return;
  }
  const std::string copy = (s.root / "work/copy.m4a").string();
  std::vector<std::string> join = {
      KLOVI_ENGINE_BINARY, "join", "files", "--note", (s.root / "notes/Meeting.md").string(), "--"};
  join.insert(join.end(), s.inputs.begin(), s.inputs.end());
  const std::vector<std::string> ffmpeg = {"ffmpeg",
                                           "-nostdin",
                                           "-v",
                                           "error",
                                           "-y",
                                           "-f",
                                           "concat",
                                           "-safe",
                                           "0",
                                           "-i",
                                           (s.root / "work/list.txt").string(),
                                           "-map",
                                           "0:a",
                                           "-c",
                                           "copy",
                                           "-f",
                                           "mp4",
                                           copy};
  double joinTotal = 0;
  double copyTotal = 0;
  bool failed = false;
  for (auto _ : state) {
    const double joined = secondsOf(join, s.env, failed);
    const double copied = secondsOf(ffmpeg, s.env, failed);
    state.SetIterationTime(joined);
    joinTotal += joined;
    copyTotal += copied;
    state.PauseTiming();
    fs::remove_all(s.root / "rec");
    fs::remove_all(s.root / "notes");
    fs::remove(copy);
    state.ResumeTiming();
  }
  if (failed) state.SkipWithError("a join or a copy failed");
  const double n = static_cast<double>(state.iterations());
  state.counters["join_ms"] = joinTotal / n * 1000;
  state.counters["ffmpeg_copy_ms"] = copyTotal / n * 1000;
  state.counters["ratio"] = joinTotal / copyTotal;
}
BENCHMARK(BM_JoinThreeRecordings)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
