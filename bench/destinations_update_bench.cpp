// One locked, validated, read-back-checked update of a 100-profile
// destinations.json on the real file system, beside its two unavoidable
// parts: encoding the store and the bare atomic commit of the same bytes.
// The writer adds the folder approval, the lock, the bounded read and
// decode of the old file, validation and the read-back, all of which must
// stay small: after the benchmarks, main times the three in the same run
// and prints the ratio of the update to encode plus commit (goal: under 2).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_services.h"
#include "klovi/app/destinations/destination_store_writer.h"
#include "klovi/app/env/config_writer.h"
#include "klovi/delivery/core/schema_codec.h"

namespace klovi::app {
namespace {

using delivery::DestinationProfile;
using delivery::DestinationProfileStore;
using delivery::JSONValue;

DestinationProfileStore hundredProfiles() {
  DestinationProfileStore store;
  for (int i = 0; i < 100; ++i) {
    DestinationProfile profile;
    profile.profileId = "markdown_folder-" + std::to_string(1000000 + i);
    profile.connector = delivery::ConnectorType::markdownFolder;
    profile.displayName = "Meeting notes folder " + std::to_string(i);
    profile.config = {{"folder_path", JSONValue::string("/home/user/Notes/" + std::to_string(i))},
                      {"mode", JSONValue::string("append")},
                      {"filename_pattern", JSONValue::string("{date} {time} {title}")},
                      {"append_note", JSONValue::string("Meetings.md")}};
    store.profiles.push_back(std::move(profile));
  }
  store.defaults = {{"meeting", store.profiles[0].profileId},
                    {"quick-note", store.profiles[1].profileId},
                    {"import", store.profiles[2].profileId}};
  return store;
}

struct Scratch {
  Scratch() {
    std::filesystem::create_directories(folder);
    (void)writer.write(store, path, home, true);
  }
  ~Scratch() { std::filesystem::remove_all(home); }

  std::string home = bench::scratchParent() + "/klovi-destinations-bench-" +
                     std::to_string(static_cast<long>(::getpid()));
  std::string folder = home + "/.config/klovi";
  std::string path = folder + "/destinations.json";
  DestinationProfileStore store = hundredProfiles();
  DestinationStoreWriter writer{bench::services(), bench::refusals()};
  ConfigWriter config{bench::services(), bench::refusals()};
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

void update() {
  auto& s = scratch();
  auto written = s.writer.update(s.path, s.home, true, [&](const auto& current) {
    auto next = *current;
    next.profiles[5].displayName = "Renamed";
    return std::optional(next);
  });
  if (!written) std::fprintf(stderr, "update failed: %s\n", written.error().userText().c_str());
}

void encodeAndCommit() {
  auto& s = scratch();
  auto next = s.store;
  next.profiles[5].displayName = "Renamed";
  auto bytes = DestinationStoreWriter::encode(next);
  auto committed = s.config.commitAtomically(*bytes, s.path, s.folder, 0600);
  if (!committed) std::fprintf(stderr, "commit failed\n");
}

void BM_DestinationsUpdate(benchmark::State& state) {
  for (auto _ : state) update();
}
BENCHMARK(BM_DestinationsUpdate)->Unit(benchmark::kMicrosecond);

void BM_EncodeAndAtomicCommit(benchmark::State& state) {
  for (auto _ : state) encodeAndCommit();
}
BENCHMARK(BM_EncodeAndAtomicCommit)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace klovi::app

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto [updateCpu, bareCpu] = klovi::bench::interleavedMedianCpuSeconds(
      41, [] { klovi::app::update(); }, [] { klovi::app::encodeAndCommit(); });
  const double update = klovi::bench::medianSeconds(21, [] { klovi::app::update(); });
  const double bare = klovi::bench::medianSeconds(21, [] { klovi::app::encodeAndCommit(); });
  std::printf("destinations update: %.3f ms, encode + commit %.3f ms, ratio %.2f (wall)\n",
              update * 1e3, bare * 1e3, update / bare);
  std::printf("destinations update: %.3f ms, encode + commit %.3f ms, ratio %.2f (CPU; goal < 2)\n",
              updateCpu * 1e3, bareCpu * 1e3, updateCpu / bareCpu);
  return updateCpu / bareCpu < 2 ? 0 : 1;
}
