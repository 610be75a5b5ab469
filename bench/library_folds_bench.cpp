// The library's two folds over full-size files: a 64 MiB usage ledger read
// into recording rows, and a 64 MiB receipts journal read into delivery
// joins, each beside a bare parse of the same lines by the json module's
// parser (simdjson's, one reused for every line, each line parsed and
// dropped) as the floor to compare with.
// Reports MB/s of file bytes, and (the *BesideBare cases) each fold's speed
// as a share of the bare parse's, timed side by side; last, the recordings
// index over both files.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_services.h"
#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/json/parser.h"
#include "klovi/library/receipts_fold_reader.h"
#include "klovi/library/recording_index.h"
#include "klovi/library/recording_ledger_reader.h"

namespace klovi::library {
namespace {

constexpr std::size_t kTarget = 64 * 1024 * 1024;

// A run line as the engine composes it, with the amendments that follow
// some runs (a summary retry, a delivery result, a scenario tag).
std::string usageLedger(std::size_t targetBytes) {
  std::mt19937_64 rng(20241218);  // fixed seed: the same ledger every run
  std::string ledger;
  ledger.reserve(targetBytes + 4096);
  long long ts = 1'700'000'000;
  for (int n = 0;; ++n) {
    const std::string marker = "TRANSCRIPT_PENDING_" + std::to_string(ts) + "_" + std::to_string(n);
    std::ostringstream chunk;
    chunk << "{\"ts\":" << ts << ",\"dur_sec\":" << 60 + rng() % 3600
          << ".5,\"words\":" << rng() % 9000 << ",\"words_me\":" << rng() % 4000
          << ",\"words_others\":" << rng() % 5000 << ",\"talk_sec_me\":" << rng() % 1800
          << ".0,\"talk_sec_others\":" << rng() % 1800 << ".0,\"segments\":" << rng() % 400
          << ",\"has_speakers\":true,\"status\":\"" << (n % 9 == 0 ? "queued" : "ok")
          << "\",\"summary\":\"" << (n % 11 == 0 ? "failed" : "ok")
          << "\",\"target\":\"/Users/someone/Documents/Vault/Meetings/2025-03-14 Weekly " << n
          << ".md\",\"audio\":\"/Users/someone/.local/state/klovi/recordings/" << marker
          << ".m4a\",\"marker\":\"" << marker
          << "\",\"structured\":{\"status\":\"ok\",\"decisions\":" << rng() % 6
          << ",\"action_items\":" << rng() % 9
          << ",\"dropped_total\":0},\"summary_provider\":\"openai\",\"summary_model\":"
             "\"gpt-4o-mini\"}\n";
    if (n % 9 == 0) {
      chunk << "{\"ts\":" << ts + 30
            << ",\"dur_sec\":0.0,\"words\":0,\"words_me\":0,\"words_others\":0,\"talk_sec_me\":"
               "0.0,\"talk_sec_others\":0.0,\"segments\":0,\"has_speakers\":false,\"status\":"
               "\"ok\",\"summary\":\"ok\",\"marker\":\""
            << marker << "\",\"event\":\"delivery\"}\n";
    }
    if (n % 11 == 0) {
      chunk << "{\"ts\":" << ts + 60
            << ",\"dur_sec\":0.0,\"words\":0,\"words_me\":0,\"words_others\":0,\"talk_sec_me\":"
               "0.0,\"talk_sec_others\":0.0,\"segments\":0,\"has_speakers\":false,\"status\":"
               "\"ok\",\"summary\":\"ok\",\"marker\":\""
            << marker << "\",\"event\":\"retry\"}\n";
    }
    if (n % 13 == 0) {
      chunk << "{\"event\":\"scenario\",\"marker\":\"" << marker
            << "\",\"scenario\":\"one-on-one\"}\n";
    }
    const std::string text = chunk.str();
    if (ledger.size() + text.size() > targetBytes) break;
    ledger += text;
    ts += 97;
  }
  return ledger;
}

std::string encode(const delivery::DeliveryReceipt& receipt) {
  auto line = delivery::SchemaCodec::encodeLine(receipt);
  if (!line) std::abort();
  return *line + "\n";
}

// Attempts as the router journals them: an intent and its closing line, a
// failure retried at once for every seventh artifact.
std::string receiptsJournal(std::size_t targetBytes) {
  using namespace delivery;
  std::mt19937_64 rng(20241218);
  std::string journal;
  journal.reserve(targetBytes + 4096);
  long long at = 1'700'000'000;
  for (int n = 0;; ++n) {
    std::string chunk;
    const std::string artifactId =
        "TRANSCRIPT_PENDING_" + std::to_string(at) + "_" + std::to_string(n);
    for (int attempt = 1; attempt <= (n % 7 == 0 ? 2 : 1); ++attempt) {
      DeliveryReceipt intent;
      intent.receiptId =
          std::to_string(rng()) + "-" + std::to_string(n) + "-" + std::to_string(attempt);
      intent.artifactId = artifactId;
      intent.profileId = n % 5 == 0 ? "notion-team" : "obsidian-default";
      intent.connector = ConnectorType::obsidian;
      intent.attempt = attempt;
      intent.attemptedAt = intent.completedAt = at + attempt;
      intent.chosenPath = "/Users/someone/Documents/Vault/Meetings/" + artifactId + ".md";
      chunk += encode(intent);
      DeliveryReceipt closing = intent;
      closing.chosenPath.reset();
      if (n % 7 == 0 && attempt == 1) {
        closing.status = DeliveryStatus::failed;
        closing.error = DeliveryError(DeliveryErrorClass::io, "cannot write (errno 28)");
      } else {
        closing.status = DeliveryStatus::delivered;
        closing.externalRef = JSONValue::Object{{"path", JSONValue::string(*intent.chosenPath)},
                                                {"vault", JSONValue::string("Vault")}};
      }
      chunk += encode(closing);
    }
    if (journal.size() + chunk.size() > targetBytes) break;
    journal += chunk;
    at += 97;
  }
  return journal;
}

struct Files {
  std::string dir;
  std::size_t ledgerBytes = 0;
  std::size_t journalBytes = 0;

  Files() {
    std::string pattern = klovi::bench::scratchParent() + "/klovi-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    const std::string ledger = usageLedger(kTarget);
    ledgerBytes = ledger.size();
    std::ofstream(dir + "/usage.jsonl", std::ios::binary) << ledger;
    if (::mkdir((dir + "/delivery").c_str(), 0700) != 0) std::abort();
    const std::string journal = receiptsJournal(kTarget);
    journalBytes = journal.size();
    std::ofstream(dir + "/delivery/receipts.jsonl", std::ios::binary) << journal;
  }
  ~Files() {
    std::remove((dir + "/usage.jsonl").c_str());
    std::remove((dir + "/delivery/receipts.jsonl").c_str());
    std::remove((dir + "/delivery").c_str());
    std::remove(dir.c_str());
  }
};

const Files& files() {
  static const Files instance;
  return instance;
}

// The file's bytes, read whole through the file system seam into one fresh
// buffer of the file's size; none when it cannot be read.
std::optional<std::string> readWhole(const std::string& path) {
  auto file = bench::services().fs.open(path, {.read = true});
  if (!file) return std::nullopt;
  auto bytes = (*file)->readAt(0, std::string::size_type(-1));
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Parses every line of `text` with one reused parser; returns the objects
// parsed.
std::size_t parseLines(json::Parser& parser, std::string_view text) {
  std::size_t objects = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.empty()) continue;
    if (const auto root = parser.parse(line); root && root->isObject()) ++objects;
  }
  return objects;
}

// Reads the file whole and parses every line: the least a fold of these
// lines could do to read and decode them, the yardstick the folds are held
// to. None when the file cannot be read.
std::optional<std::size_t> bareParseOnce(json::Parser& parser, const std::string& path) {
  const auto text = readWhole(path);
  if (!text) return std::nullopt;
  return parseLines(parser, *text);
}

void bareParse(benchmark::State& state, const std::string& path, std::size_t bytes) {
  json::Parser parser;
  for (auto _ : state) {
    const auto objects = bareParseOnce(parser, path);
    if (!objects) return state.SkipWithError(("cannot read " + path).c_str());
    benchmark::DoNotOptimize(objects);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// This machine's speed drifts by a third within minutes, so a fold and the
// bare parse timed apart compare poorly. Here every iteration runs the fold
// and then, on the same file, the bare parse twice: as above (`vs_bare`),
// and of the file's bytes read once before the iterations and kept
// (`vs_bare_kept`). Each counter is the median over the iterations of the
// bare parse's time over the fold's: the fold's speed as a share of the
// bare parse's (the goal is 0.5 or more). The first reads the file into a
// fresh buffer each time, as the fold does, so what it costs moves with the
// heap the fold leaves behind; the second reads nothing, and is the
// stricter floor. The time reported is the fold's.
template <typename Fold>
void foldBesideBareParse(benchmark::State& state, const std::string& path, std::size_t bytes,
                         Fold&& fold) {
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  json::Parser parser;
  const auto kept = readWhole(path);
  if (!kept) return state.SkipWithError(("cannot read " + path).c_str());
  std::vector<double> shares;
  std::vector<double> keptShares;
  for (auto _ : state) {
    const auto start = Clock::now();
    fold();
    const auto folded = Clock::now();
    const auto objects = bareParseOnce(parser, path);
    const auto parsed = Clock::now();
    if (!objects) return state.SkipWithError(("cannot read " + path).c_str());
    benchmark::DoNotOptimize(parseLines(parser, *kept));
    const auto parsedKept = Clock::now();
    const double foldSeconds = seconds(folded - start);
    state.SetIterationTime(foldSeconds);
    shares.push_back(seconds(parsed - folded) / foldSeconds);
    keptShares.push_back(seconds(parsedKept - parsed) / foldSeconds);
  }
  const auto median = [](std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
  };
  state.counters["vs_bare"] = median(shares);
  state.counters["vs_bare_kept"] = median(keptShares);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_UsageLedgerBesideBare(benchmark::State& state) {
  const RecordingLedgerReader reader(bench::services().fs, files().dir);
  foldBesideBareParse(state, files().dir + "/usage.jsonl", files().ledgerBytes,
                      [&] { benchmark::DoNotOptimize(reader.load().size()); });
}
BENCHMARK(BM_UsageLedgerBesideBare)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

void BM_ReceiptsFoldBesideBare(benchmark::State& state) {
  const ReceiptsFoldReader reader(bench::services().fs, files().dir);
  foldBesideBareParse(state, files().dir + "/delivery/receipts.jsonl", files().journalBytes,
                      [&] { benchmark::DoNotOptimize(reader.load().size()); });
}
BENCHMARK(BM_ReceiptsFoldBesideBare)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);

void BM_UsageLedgerLoad(benchmark::State& state) {
  const RecordingLedgerReader reader(bench::services().fs, files().dir);
  std::size_t rows = 0;
  for (auto _ : state) {
    rows = reader.load().size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * files().ledgerBytes));
}
BENCHMARK(BM_UsageLedgerLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UsageLedgerLoadWhole(benchmark::State& state) {
  const RecordingLedgerReader reader(bench::services().fs, files().dir);
  for (auto _ : state) {
    auto rows = reader.loadWhole();
    if (!rows) state.SkipWithError(rows.error().description().c_str());
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * files().ledgerBytes));
}
BENCHMARK(BM_UsageLedgerLoadWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UsageLedgerBareParse(benchmark::State& state) {
  bareParse(state, files().dir + "/usage.jsonl", files().ledgerBytes);
}
BENCHMARK(BM_UsageLedgerBareParse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReceiptsFoldLoad(benchmark::State& state) {
  const ReceiptsFoldReader reader(bench::services().fs, files().dir);
  std::size_t joins = 0;
  for (auto _ : state) {
    joins = reader.load().size();
    benchmark::DoNotOptimize(joins);
  }
  state.counters["joins"] = static_cast<double>(joins);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * files().journalBytes));
}
BENCHMARK(BM_ReceiptsFoldLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReceiptsBareParse(benchmark::State& state) {
  bareParse(state, files().dir + "/delivery/receipts.jsonl", files().journalBytes);
}
BENCHMARK(BM_ReceiptsBareParse)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the library's list costs over both files: the two folds, then the
// rows joined with their deliveries and import landings.
void BM_RecordingIndexLoad(benchmark::State& state) {
  std::size_t items = 0;
  for (auto _ : state) {
    const auto index = RecordingIndex::load(bench::services().fs, files().dir);
    if (!index) return state.SkipWithError("cannot load the index");
    items = index->items().size();
    benchmark::DoNotOptimize(items);
  }
  state.counters["items"] = static_cast<double>(items);
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * (files().ledgerBytes + files().journalBytes)));
}
BENCHMARK(BM_RecordingIndexLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace klovi::library

BENCHMARK_MAIN();
