// A three-hour recording to split, for the split benchmarks: 4,000
// transcript segments (as the engine writes them, with its scores) and 300
// proposed cuts, from a fixed-seed generator so every run measures the same
// transcript, written into a scratch folder with a resource root whose
// bin/klovi-resplit prints the engine's candidates answer for them.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench_services.h"

namespace klovi::bench {

inline constexpr int kSplitSegments = 4000;
inline constexpr int kSplitCandidates = 300;
inline constexpr double kSplitDuration = 3 * 3600;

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

// The segments as JSON objects, in time order.
inline std::string splitSegmentsJson() {
  static const char* const kWords[] = {"we",     "should", "ship",   "the",     "budget", "review",
                                       "before", "friday", "and",    "then",    "hiring", "plan",
                                       "looks",  "good",   "thanks", "roadmap", "item",   "next"};
  Lcg random;
  std::string out = "[";
  const double step = kSplitDuration / kSplitSegments;
  for (int i = 0; i < kSplitSegments; ++i) {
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

inline std::string splitCandidatesJson() {
  Lcg random;
  std::string out = "[";
  for (int i = 0; i < kSplitCandidates; ++i) {
    if (i > 0) out += ',';
    out += "{\"t\":" + std::to_string(random.unit() * kSplitDuration) +
           ",\"reason\":\"silence_gap_40s\",\"score\":" + std::to_string(random.unit()) + "}";
  }
  return out + "]";
}

// The scratch folder `<scratch parent>/<name>-<pid>`: the recording's
// transcript file (rec.m4a.transcript.json), the candidates answer and the
// resource root (root/) whose bin/klovi-resplit prints it; state/ is empty.
// Removed again on destruction.
class ThreeHourSplit {
 public:
  explicit ThreeHourSplit(const std::string& name) {
    dir = scratchParent() + "/" + name + "-" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/root/bin");
    std::filesystem::create_directories(dir + "/state");
    const std::string segments = splitSegmentsJson();
    write(transcript(), "{\"language\":\"en\",\"text\":\"\",\"segments\":" + segments + "}");
    answer = "{\"candidates\":" + splitCandidatesJson() +
             ",\"duration_seconds\":" + std::to_string(kSplitDuration) +
             ",\"segments\":" + segments + "}\n";
    write(dir + "/answer.json", answer);
    const std::string script = dir + "/root/bin/klovi-resplit";
    write(script, "#!/bin/bash\nexec cat '" + dir + "/answer.json'\n");
    ::chmod(script.c_str(), 0755);
  }
  ~ThreeHourSplit() { std::filesystem::remove_all(dir); }
  ThreeHourSplit(const ThreeHourSplit&) = delete;
  ThreeHourSplit& operator=(const ThreeHourSplit&) = delete;

  std::string audio() const { return dir + "/rec.m4a"; }
  std::string transcript() const { return dir + "/rec.m4a.transcript.json"; }

  std::string dir;
  std::string answer;

 private:
  static void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
};

}  // namespace klovi::bench
