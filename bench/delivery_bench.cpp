// Deliveries per second through the real DestinationRouter with the real
// file connectors on the POSIX file system, state and destinations in a
// temporary folder (never the home folder):
//   - a create into a Markdown folder, a new note each time;
//   - an anchored replace into an Obsidian vault of 10,000 notes whose named
//     note no longer holds the marker, so the router pays for the hunt over
//     the whole vault;
//   - a create into that same vault.
// Every delivery is a new artifact, so each one stores its artifact, takes
// the lock, reads the journal and appends an intent and a closing receipt.
// The ledger starts empty for each benchmark and grows by two lines a
// delivery, and the router reads it whole for every delivery: the counts of
// iterations are fixed so that every run measures the same ledger sizes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_services.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/delivery_request.h"
#include "klovi/delivery/core/delivery_router.h"
#include "klovi/delivery/core/destination_profile.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/delivery/core/obsidian_note_text.h"
#include "klovi/delivery/core/target_hint.h"
#include "klovi/delivery/files/markdown_folder_connector.h"
#include "klovi/delivery/files/obsidian_connector.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/random.h"

namespace klovi::delivery {
namespace {

namespace fs = std::filesystem;

// 2026-03-05 14:07:09 UTC: a fixed "now" keeps the note names reproducible;
// titles carry the iteration number, so names never collide.
constexpr int64_t kNow = 1'772'719'629;
constexpr int kVaultNotes = 10'000;
constexpr std::string_view kMarkerId = "rec-2026-03-05-1407-weekly-planning";

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "delivery_bench: %s\n", why.c_str());
  std::abort();
}

void writeFile(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) die("cannot write " + path.string());
}

// A folder under $TMPDIR (else /tmp), removed with everything in it.
class ScratchRoot {
 public:
  ScratchRoot() {
    std::string pattern = klovi::bench::scratchParent() + "/klovi-dbench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed");
    // Canonical, so the connectors' inside-the-root checks see the same
    // spelling the bench hands them.
    path_ = fs::canonical(pattern);
  }
  ~ScratchRoot() {
    std::error_code ignored;  // best effort: a leftover temp folder is harmless
    fs::remove_all(path_, ignored);
  }
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// ---- A realistic vault ----

constexpr std::string_view kWords[] = {
    "meeting",  "roadmap",  "budget",  "customer",  "release",  "migration", "review",   "design",
    "incident", "follow",   "up",      "with",      "the",      "team",      "agreed",   "to",
    "ship",     "before",   "Friday",  "and",       "check",    "latency",   "numbers",  "on",
    "staging",  "Anna",     "Marek",   "Priya",     "owns",     "draft",     "proposal", "risk",
    "vendor",   "contract", "renewal", "notes",     "from",     "call",      "about",    "hiring",
    "plan",     "Q3",       "metrics", "dashboard", "should",   "we",        "move",     "database",
    "backup",   "weekly",   "sync",    "open",      "question", "decision",  "pending",  "blocked",
};

std::string word(std::mt19937_64& rng) { return std::string(kWords[rng() % std::size(kWords)]); }

std::string sentence(std::mt19937_64& rng, int words) {
  std::string out;
  for (int i = 0; i < words; ++i) {
    if (i > 0) out += ' ';
    out += word(rng);
  }
  return out;
}

// 2-4 KiB of what people keep in a vault: front matter, headings, prose,
// tasks, bullet lists, wiki links and tags.
std::string noteText(std::mt19937_64& rng, int index) {
  const size_t target = 2048 + rng() % 2049;
  std::string text = "---\ntags: [" + word(rng) + ", " + word(rng) + "]\ncreated: 2025-" +
                     std::to_string(1 + index % 12) + "-" + std::to_string(1 + index % 28) +
                     "\n---\n# " + sentence(rng, 4) + "\n\n";
  while (text.size() < target) {
    switch (rng() % 5) {
      case 0:
        text += "## " + sentence(rng, 3) + "\n\n";
        break;
      case 1:
        text += "- [ ] " + sentence(rng, 6) + " [[" + word(rng) + " " + word(rng) + "]]\n";
        break;
      case 2:
        text += "- " + sentence(rng, 8) + " #" + word(rng) + "\n";
        break;
      default:
        text += sentence(rng, 14 + static_cast<int>(rng() % 12)) + ".\n\n";
        break;
    }
  }
  return text;
}

class Vault {
 public:
  Vault() {
    const fs::path vault = root_.path() / "vault";
    std::mt19937_64 rng(20260305);  // fixed seed: the same vault every run
    static constexpr std::string_view kAreas[] = {"Projects", "Meetings",  "Daily",   "People",
                                                  "Areas",    "Resources", "Archive", "Clients",
                                                  "Research", "Journal"};
    int written = 0;
    for (std::string_view area : kAreas) {
      for (int sub = 0; sub < 10; ++sub) {
        const fs::path folder =
            vault / area / ("Topic " + std::to_string(sub)) / (sub % 2 == 0 ? "2025" : "2026");
        fs::create_directories(folder);
        for (int n = 0; n < kVaultNotes / 100; ++n, ++written) {
          writeFile(folder / (sentence(rng, 3) + " " + std::to_string(written) + ".md"),
                    noteText(rng, written));
        }
      }
    }
    // The folders the hunt skips, as a real vault has them.
    fs::create_directories(vault / ".obsidian/plugins");
    writeFile(vault / ".obsidian/app.json", "{\"promptDelete\":false}\n");
    fs::create_directories(vault / ".trash");
    writeFile(vault / ".trash/old.md", "stale " + ObsidianNoteText::marker("other") + "\n");

    // The user moved the recording's block from the daily note (named in the
    // request) into a project note deep in the vault.
    namedNote_ = (vault / "Daily/2026-03-05.md").string();
    writeFile(namedNote_, "# 2026-03-05\n\n" + noteText(rng, written));
    markerNote_ = (vault / "Projects/Topic 7/2026/Weekly planning follow-up.md").string();
    std::string marked = noteText(rng, written + 1);
    marked.insert(marked.size() / 2, "\n" + ObsidianNoteText::marker(kMarkerId) + "\n");
    writeFile(markerNote_, marked);
    markerNoteText_ = marked;
    path_ = vault.string();
  }

  const std::string& path() const { return path_; }
  const std::string& namedNote() const { return namedNote_; }
  const std::string& markerNote() const { return markerNote_; }
  // Puts the marker note back as generated.
  void restoreMarkerNote() const { writeFile(markerNote_, markerNoteText_); }

 private:
  ScratchRoot root_;
  std::string path_;
  std::string namedNote_;
  std::string markerNote_;
  std::string markerNoteText_;
};

// Built on first use and removed when the program ends.
const Vault& vault() {
  static const Vault instance;
  return instance;
}

// ---- Router over a fresh state folder ----

class Bench {
 public:
  Bench() : env_({}, (root_.path() / "home").string()) {
    fs::create_directories(root_.path() / "home");
    fs::create_directories(root_.path() / "notes");
    const DeliveryEnvironment state = DeliveryEnvironment::fromEnvironment(
        {{"KLOVI_STATE_DIR", (root_.path() / "state").string()}}, env_);
    RouterOptions options;
    options.timeZone = platform::TimeZone::utc();
    // The real disk and the real random source are what is measured; the
    // time is held still so every run names its notes alike.
    platform::FileSystem& files = bench::services().fs;
    router_ = std::make_unique<DestinationRouter>(
        state.artifactStore(files), state.receiptStore(files),
        std::vector<std::shared_ptr<DestinationConnector>>{
            std::make_shared<MarkdownFolderConnector>(files, env_),
            std::make_shared<ObsidianConnector>(files, env_)},
        platform::Services{files, env_, clock_, http_, bench::services().random},
        std::move(options));
  }

  const DestinationRouter& router() const { return *router_; }
  std::string notesFolder() const { return (root_.path() / "notes").string(); }

 private:
  ScratchRoot root_;
  platform::FixedEnvironment env_;
  platform::ManualClock clock_{platform::fromUnixSeconds(kNow)};
  platform::OfflineHttpClient http_;
  std::unique_ptr<DestinationRouter> router_;
};

DestinationProfile profile(ConnectorType connector, std::string id, std::string key,
                           std::string folder) {
  DestinationProfile p;
  p.profileId = id;
  p.connector = connector;
  p.displayName = std::move(id);
  p.config.emplace(std::move(key), JSONValue::string(std::move(folder)));
  return p;
}

// A meeting note of about 3 KiB: summary, decisions, transcript.
NoteArtifact meetingNote(std::string id, int n) {
  static const std::string markdown = [] {
    std::mt19937_64 rng(42);
    std::string text = "## Summary\n\n" + sentence(rng, 40) + ".\n\n## Decisions\n\n";
    for (int i = 0; i < 4; ++i) text += "- " + sentence(rng, 10) + "\n";
    text += "\n## Transcript\n\n";
    while (text.size() < 3000) text += "**Me:** " + sentence(rng, 18) + ".\n\n";
    return text;
  }();
  NoteArtifact a;
  a.artifactId = std::move(id);
  a.kind = ArtifactKind::meeting;
  a.createdAt = kNow;
  a.title = "Weekly planning " + std::to_string(n);
  a.source.audioPath = "/recordings/2026-03-05-1407/meeting.m4a";
  a.content.markdown = markdown;
  return a;
}

DeliveryRequest request(DeliveryOperation operation, TargetHint hint = {}) {
  DeliveryRequest r;
  r.operation = operation;
  r.targetHint = std::move(hint);
  return r;
}

// Stops the benchmark unless `result` is a fresh delivery.
bool delivered(benchmark::State& state, const RouterResult& result) {
  if (result.ok && !result.deduped && result.receipt) return true;
  state.SkipWithError(result.error ? result.error->message.c_str() : "not delivered");
  return false;
}

void BM_MarkdownFolderCreate(benchmark::State& state) {
  const Bench bench;
  const DestinationProfile folder =
      profile(ConnectorType::markdownFolder, "notes", "folder_path", bench.notesFolder());
  const DeliveryRequest create = request(DeliveryOperation::create);
  int n = 0;
  for (auto _ : state) {
    ++n;
    const RouterResult result =
        bench.router().deliver(meetingNote("md-" + std::to_string(n), n), folder, create);
    if (!delivered(state, result)) break;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MarkdownFolderCreate)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

void BM_ObsidianAnchoredReplaceHunt(benchmark::State& state) {
  const Vault& v = vault();
  const Bench bench;
  const DestinationProfile obsidian =
      profile(ConnectorType::obsidian, "vault", "vault_path", v.path());
  const DeliveryRequest replace = request(DeliveryOperation::anchoredReplace,
                                          TargetHint{v.namedNote(), std::string(kMarkerId), {}});
  int n = 0;
  for (auto _ : state) {
    ++n;
    const RouterResult result =
        bench.router().deliver(meetingNote("anchor-" + std::to_string(n), n), obsidian, replace);
    if (!delivered(state, result)) break;
    if (result.receipt->externalPath() != v.markerNote() || result.receipt->degraded) {
      state.SkipWithError("the hunt did not land on the marker note");
      break;
    }
    state.PauseTiming();
    v.restoreMarkerNote();
    state.ResumeTiming();
  }
  v.restoreMarkerNote();
  state.SetItemsProcessed(state.iterations());
  state.counters["notes"] = kVaultNotes;
}
BENCHMARK(BM_ObsidianAnchoredReplaceHunt)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

void BM_ObsidianCreate(benchmark::State& state) {
  const Vault& v = vault();
  const Bench bench;
  const DestinationProfile obsidian =
      profile(ConnectorType::obsidian, "vault", "vault_path", v.path());
  // Its own folder of the vault, emptied afterwards, so the notes made here
  // do not grow the vault the hunt walks.
  const std::string folder = "Bench inbox";
  const DeliveryRequest create = request(DeliveryOperation::create, TargetHint{{}, {}, folder});
  int n = 0;
  for (auto _ : state) {
    ++n;
    const RouterResult result =
        bench.router().deliver(meetingNote("create-" + std::to_string(n), n), obsidian, create);
    if (!delivered(state, result)) break;
  }
  std::error_code ignored;  // best effort; the vault goes at exit anyway
  fs::remove_all(fs::path(v.path()) / folder, ignored);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ObsidianCreate)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

}  // namespace
}  // namespace klovi::delivery

BENCHMARK_MAIN();
