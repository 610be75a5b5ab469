// One redraw of the recordings history with 10,000 ledger rows, as the
// screens do it on the main thread: lay three live runs and two kept
// quick-note recordings over the ledger (HistoryRows), search the new list
// with a one-word query (a quarter of the rows match), take the first page
// of 50, and for each visible row build its menu, its delivery caption and
// its derived facts (display name, statistics line and model caption,
// pills, days of audio left, a failed summary's error class) over real
// files: notes in a vault, audio with transcripts and failure sidecars, a
// user-defaults document. Target: under 16 ms (one frame). Two rows:
//   - BM_HistoryRedraw: the running work or the kept recordings changed;
//     the ledger is the one kept since the last read, with its joins and
//     its rows' search texts.
//   - BM_HistoryRedrawNewLedger: the store published a new read. Its
//     ledger (each row's join, its ids sorted, its rows' search texts) is
//     made untimed on another thread, as the store's background lane makes
//     it; the redraw takes it and lets go of the one it replaces (ledgerMs:
//     handed to the thread pool, which frees it), and the search looks up
//     the new ledger's texts for every row.
//
// The counters ledgerMs, mergeMs, filterMs and rowsMs are the median CPU
// milliseconds of the steps; the rest of a redraw is freeing the rows it
// dropped. On a loaded machine read the CPU column: wall time there mostly
// measures the wait for a core. The load averages are printed before and
// after the run.
//
// For scale, the same run reports the background read that produces the
// snapshot the redraw starts from (ledger, receipts and drain file).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bench_services.h"
#include "counted_section.h"
#include "klovi/app/history/history_browse.h"
#include "klovi/app/history/history_delivery_caption.h"
#include "klovi/app/history/history_derived.h"
#include "klovi/app/history/history_entry.h"
#include "klovi/app/history/history_in_flight.h"
#include "klovi/app/history/history_ledger.h"
#include "klovi/app/history/history_row_menu.h"
#include "klovi/app/history/history_rows.h"
#include "klovi/app/history/history_search.h"
#include "klovi/app/history/kept_recording_actions.h"
#include "klovi/app/recording/stats_blurb.h"

namespace klovi::app {
namespace {

constexpr int kRows = 10'000;
constexpr int kPage = HistoryBrowse::kPageSize;
constexpr double kNow = 1'700'000'000;
constexpr const char* kUuids[] = {"6F1C2A9E-3B7D-4E21-9C0A-5D8E7F6A1B2C",
                                  "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"};

void write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string title(int i) {
  static const char* const kinds[] = {"Standup", "Planning", "Retro", "Design review"};
  return std::string(kinds[i % 4]) + " " + std::to_string(i);
}

struct History {
  std::string dir;
  std::string vault;
  AppEnvironment env{"", "", ""};
  HistoryLedgerSnapshot snapshot;
  // The snapshot as a screen's model keeps it between reads.
  std::shared_ptr<const HistoryLedger> ledger;
  std::vector<library::PipelineInflightRun> live;
  std::unordered_set<std::string> delivering;
  std::map<std::string, DeliveryHold> holds;
  std::vector<KeptQuickNoteAudio::Item> kept;
};

// A state folder as months of use leave it: every row's note in the vault,
// its audio and transcript beside each other, a failed summary's sidecar on
// every tenth, an import on every seventh, delivery receipts for the notes.
History& history() {
  static History* made = [] {
    auto* h = new History;
    h->dir = bench::scratchParent() + "/klovi-history-redraw-" + std::to_string(::getpid());
    std::filesystem::remove_all(h->dir);
    h->vault = h->dir + "/vault";
    for (const char* folder :
         {"/vault/.obsidian", "/vault/Meetings", "/audio", "/state/delivery", "/tmp", "/home"}) {
      std::filesystem::create_directories(h->dir + folder);
    }
    h->env = AppEnvironment(h->dir + "/share/klovi", h->dir + "/state", h->dir + "/home");
    std::string ledger;
    std::string receipts;
    for (int i = 0; i < kRows; ++i) {
      const std::string marker = "TRANSCRIPT_PENDING_" + std::to_string(1600000000 + i) + "_1";
      const std::string note = h->vault + "/Meetings/" + title(i) + ".md";
      const std::string audio = h->dir + "/audio/rec-" + std::to_string(i) + ".m4a";
      const bool failedSummary = i % 10 == 3;
      const bool import = i % 7 == 5;
      write(note, "# " + title(i) + "\n\nSummary.\n");
      write(audio, "audio");
      write(audio + ".transcript.json", "{}");
      if (failedSummary) write(audio + ".summary.failed", R"({"error_class":"timeout"})");
      ledger += "{\"ts\":" + std::to_string(1600000000 + i * 600) +
                ",\"dur_sec\":1835.5,\"words\":4120,\"words_me\":1800,\"words_others\":2320,"
                "\"talk_sec_me\":700.0,\"talk_sec_others\":900.5,\"segments\":212,"
                "\"has_speakers\":true,\"status\":\"ok\",\"summary\":\"" +
                (failedSummary ? "failed" : "ok") + "\"" +
                (import ? ",\"source\":\"import-audio\"" : "") + ",\"target\":\"" + note +
                "\",\"audio\":\"" + audio + "\",\"marker\":\"" + marker +
                "\",\"summary_provider\":\"anthropic\",\"summary_model\":\"claude-3-5-haiku\"}\n";
      receipts += "{\"v\":2,\"receipt_id\":\"r-" + marker + "\",\"artifact_id\":\"" + marker +
                  "\",\"profile_id\":\"p1\",\"connector\":\"obsidian\",\"connector_version\":1,"
                  "\"status\":\"delivered\",\"external_ref\":{\"path\":\"" +
                  note +
                  "\"},\"attempted_at\":1700000100,\"operation\":\"create\",\"attempt\":1}\n";
    }
    write(h->dir + "/state/usage.jsonl", ledger);
    write(h->dir + "/state/delivery/receipts.jsonl", receipts);
    write(h->dir + "/state/notes-drain-cadence.json", "{\"entries\":[]}");
    write(h->dir + "/defaults.json", "{\"klovi.flag.notionDestination\":false}");
    h->snapshot = HistoryLedgerSnapshot::read(bench::services().fs, h->env, [] { return kNow; });

    for (int i = 0; i < 3; ++i) {
      library::PipelineInflightRun run;
      run.marker = "TRANSCRIPT_PENDING_" + std::to_string(1700000000 - i * 60) + "_9";
      run.phase = "transcribing";
      run.percent = 40 + i;
      run.recordedAt = 1700000000 - i * 60;
      run.target = h->vault + "/Meetings/Standup live " + std::to_string(i) + ".md";
      h->live.push_back(std::move(run));
    }
    h->ledger = HistoryLedger::make(h->snapshot);
    h->delivering.insert(h->snapshot.entries.at(5).id());
    for (const char* uuid : kUuids) {
      const std::string folder = h->dir + "/tmp/klovi-quicknote-" + uuid;
      std::filesystem::create_directories(folder);
      ::chmod(folder.c_str(), 0700);
      write(folder + "/quicknote-" + uuid + ".m4a", std::string(4096, 'a'));
      struct stat st {};
      ::lstat(folder.c_str(), &st);
      h->kept.emplace_back(folder, folder + "/quicknote-" + uuid + ".m4a", 1690000000,
                           "Klovi couldn't transcribe it.",
                           KeptQuickNoteAudio::FolderID{static_cast<std::uint64_t>(st.st_dev),
                                                        static_cast<std::uint64_t>(st.st_ino)});
    }
    return h;
  }();
  return *made;
}

// What one visible row shows and offers; kept so the work is not dropped.
struct RowView {
  HistoryRowMenu menu;
  HistoryDeliveryPresentation delivery{std::nullopt, false};
  std::string name;
  std::optional<std::string> caption;
  std::optional<std::string> pill;
  std::optional<std::string> split;
  std::optional<long long> daysLeft;
  std::optional<std::string> errorClass;
};

// CPU seconds of the calling thread spent in each step of the last redraw.
struct Steps {
  double ledger = 0;
  double merge = 0;
  double filter = 0;
  double rows = 0;
};

// With a `fresh` ledger (a new read, made as the store's background lane
// makes it) the ledger taken so far is replaced by it and freed.
std::vector<RowView> redraw(History& h, UserDefaults& defaults,
                            std::shared_ptr<const HistoryLedger>* fresh, Steps* steps = nullptr) {
  double mark = bench::threadCpuSeconds();
  const auto lap = [&](double Steps::*step) {
    const double now = bench::threadCpuSeconds();
    if (steps != nullptr) steps->*step = now - mark;
    mark = now;
  };
  platform::FileSystem& fs = bench::services().fs;
  if (fresh != nullptr) h.ledger = std::move(*fresh);
  lap(&Steps::ledger);
  HistoryRows rows = HistoryRows::merge(h.ledger, h.live, {}, h.delivering, h.holds, h.kept);
  lap(&Steps::merge);
  HistorySearch search(std::move(rows));
  const std::vector<std::size_t>& matched =
      search.filter("standup", HistoryBrowse::StatusFilter::all);
  const std::size_t shown = std::min(matched.size(), static_cast<std::size_t>(kPage));
  lap(&Steps::filter);

  std::vector<RowView> views;
  views.reserve(shown);
  for (std::size_t i = 0; i < shown; ++i) {
    const HistoryEntry& entry = search.rows()[matched[i]];
    const library::DeliveryJoin* join = search.rows().join(matched[i]);
    RowView view;
    view.delivery =
        HistoryDerived::deliveryPresentation(join, h.snapshot.drainOwnership, kNow, defaults);
    view.menu =
        HistoryRowMenu::make(fs, defaults, entry, join, h.vault, view.delivery.retryAvailable,
                             std::nullopt, std::nullopt, h.env.stateDir);
    view.name = HistoryInFlight::displayName(entry, join ? join->noteTitle : std::nullopt);
    view.caption = HistoryDerived::statsCaption(
        StatsBlurb::text(entry.durationSec(), entry.words(), entry.talkSecMe(),
                         entry.talkSecOthers(), entry.hasSpeakers()),
        HistoryDerived::summaryModelLabel(entry.summaryModel()));
    view.pill = HistoryDerived::sourcePill(entry.source());
    if (!view.pill) view.pill = HistoryDerived::scenarioPill(entry.scenario());
    view.split = HistoryDerived::splitCaption(entry.split());
    if (HistoryDerived::retentionApplies(entry.source())) {
      view.daysLeft = HistoryDerived::retentionDaysLeft(fs, entry.audio(), 30, kNow);
    }
    if (entry.summaryStatus() == library::HistorySummaryStatus::failed) {
      view.errorClass = HistoryDerived::sidecarErrorClass(fs, entry.audio());
    }
    views.push_back(std::move(view));
  }
  lap(&Steps::rows);
  return views;
}

void runRedraw(benchmark::State& state, bool newLedger) {
  History& h = history();
  UserDefaults defaults(bench::services().fs, h.dir + "/defaults.json");
  if (h.snapshot.entries.size() != kRows || h.snapshot.deliveries.size() != kRows) {
    state.SkipWithError("the ledger or the receipts did not fold to 10,000 rows");
    return;
  }
  // The next read, made on a thread of its own as the store's lane makes
  // it on a worker (its memory then comes from that thread's arena, as in
  // the application), before the redraw that takes it. The ledger it
  // replaces is freed on the thread pool, beside the redraw; the pool is
  // let finish between redraws, so that each is timed beside its own
  // ledger's freeing only.
  std::shared_ptr<const HistoryLedger> fresh;
  const auto nextRead = [&] {
    std::thread([&] {
      fresh = HistoryLedger::make(h.snapshot);
      (void)fresh->searchTexts();
    }).join();
    QThreadPool::globalInstance()->waitForDone();
  };
  if (newLedger) nextRead();
  const std::vector<RowView> first = redraw(h, defaults, newLedger ? &fresh : nullptr);
  if (first.size() != static_cast<std::size_t>(kPage)) {
    state.SkipWithError("the query did not fill a page");
    return;
  }
  int withSplit = 0;
  for (const RowView& view : first) withSplit += view.menu.item(HistoryRowAction::split) ? 1 : 0;
  std::vector<Steps> steps;
  for (auto _ : state) {
    if (newLedger) {
      state.PauseTiming();
      nextRead();
      state.ResumeTiming();
    }
    Steps step;
    const bench::CountedSection counted;
    auto views = redraw(h, defaults, newLedger ? &fresh : nullptr, &step);
    benchmark::DoNotOptimize(views);
    steps.push_back(step);
  }
  // The median CPU milliseconds of each step.
  const auto median = [&](double Steps::*step) {
    std::vector<double> values;
    for (const Steps& s : steps) values.push_back(s.*step * 1e3);
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
  };
  if (newLedger) state.counters["ledgerMs"] = median(&Steps::ledger);
  state.counters["mergeMs"] = median(&Steps::merge);
  state.counters["filterMs"] = median(&Steps::filter);
  state.counters["rowsMs"] = median(&Steps::rows);
  state.counters["rows"] = kRows;
  state.counters["visible"] = static_cast<double>(first.size());
  state.counters["splittable"] = withSplit;
}

void BM_HistoryRedraw(benchmark::State& state) { runRedraw(state, false); }
void BM_HistoryRedrawNewLedger(benchmark::State& state) { runRedraw(state, true); }

void BM_HistorySnapshotRead(benchmark::State& state) {
  History& h = history();
  for (auto _ : state) {
    auto snapshot = HistoryLedgerSnapshot::read(bench::services().fs, h.env, [] { return kNow; });
    benchmark::DoNotOptimize(snapshot);
  }
}

BENCHMARK(BM_HistoryRedraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryRedrawNewLedger)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistorySnapshotRead)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace klovi::app

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  std::printf("load average before: %s\n", klovi::bench::loadAverages().c_str());
  benchmark::RunSpecifiedBenchmarks();
  std::printf("load average after: %s\n", klovi::bench::loadAverages().c_str());
  benchmark::Shutdown();
  std::filesystem::remove_all(klovi::app::history().dir);
  return 0;
}
