// Reading and folding a full receipts ledger: a 64 MiB file of realistic
// lines (intents, deliveries, failures, acknowledgements) read through the
// receipt store and folded into the outbox. Reports MB/s of ledger bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_services.h"
#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/outbox_fold.h"
#include "klovi/delivery/core/profile_fingerprint.h"
#include "klovi/delivery/core/receipt_journal.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/file_system.h"

namespace klovi::delivery {
namespace {

// Draws 32 hex digits and puts a dash ahead of digits 8, 12, 16 and 20, which gives the 8-4-4-4-12
// grouping, 36 characters in all. The digits come only from the caller's generator, so a fixed
// seed repeats the same ids in the same order.
std::string uuid(std::mt19937_64& rng) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(kHex[rng() % 16]);
  }
  return out;
}

// The newline added here makes each receipt a ledger line of its own. A receipt that cannot be
// encoded aborts the process, so no benchmark runs on a ledger with lines left out.
std::string encode(const DeliveryReceipt& r) {
  auto line = SchemaCodec::encodeLine(r);
  if (!line) std::abort();
  return *line + "\n";
}

// One attempt as the router journals it: an intent, then its closing line.
void appendAttempt(std::string& ledger, std::mt19937_64& rng, const std::string& artifactId,
                   const std::string& profileId, int64_t attempt,
                   const std::optional<std::string>& prior, int64_t at, bool lands) {
  DeliveryReceipt intent;
  intent.receiptId = uuid(rng);
  intent.artifactId = artifactId;
  intent.profileId = profileId;
  intent.connector = ConnectorType::obsidian;
  intent.connectorVersion = 3;
  intent.operation = DeliveryOperation::create;
  intent.status = DeliveryStatus::intent;
  intent.targetHint = TargetHint{std::nullopt, std::nullopt, std::string("Meetings")};
  intent.attempt = attempt;
  intent.priorReceiptId = prior;
  // Both times start equal on the intent; only the closing line moves completedAt, by two seconds.
  intent.attemptedAt = intent.completedAt = at;
  intent.profileFingerprint = "9f3c2a17b4d6e081";
  intent.chosenPath =
      "/Users/someone/Documents/Vault/Meetings/2025-03-14 Weekly planning " + artifactId + ".md";
  ledger += encode(intent);

  // Copied from the intent, so both lines of an attempt share the receipt id, artifact, profile
  // and attempt number. The fingerprint and chosen path are then cleared and stay on the intent
  // line alone.
  DeliveryReceipt closing = intent;
  closing.profileFingerprint.reset();
  closing.chosenPath.reset();
  closing.completedAt = at + 2;
  if (lands) {
    closing.status = DeliveryStatus::delivered;
    // The path has to come from the intent, since the closing receipt's own copy was reset above.
    // The byte count falls between 18,000 and 21,999; its draw happens only when an attempt lands,
    // so changing which attempts land also changes every later id.
    closing.externalRef = JSONValue::Object{
        {"path", JSONValue::string(*intent.chosenPath)},
        {"vault", JSONValue::string("Vault")},
        {"bytes", JSONValue::integer(18'000 + static_cast<int64_t>(rng() % 4000))}};
  } else {
    closing.status = DeliveryStatus::failed;
    closing.error = DeliveryError(DeliveryErrorClass::io,
                                  "obsidian: cannot write /Users/someone/Documents/Vault/Meetings "
                                  "(errno 28)");
  }
  ledger += encode(closing);
}

// Builds the ledger chain by chain until the next one would take it past targetBytes. The result
// is therefore never larger than targetBytes and always ends on a complete chain.
std::string makeLedger(std::size_t targetBytes) {
  std::mt19937_64 rng(20240314);  // fixed seed: the same ledger every run
  std::string ledger;
  ledger.reserve(targetBytes + 4096);
  int64_t at = 1'700'000'000;
  for (int n = 0;; ++n) {
    const std::string artifactId = "mtg-" + std::to_string(1'000'000 + n);
    // Every fifth chain, starting with n = 0, goes to the other profile.
    const std::string profileId = n % 5 == 0 ? "notion-team" : "obsidian-default";
    std::string chunk;
    // In each run of 21 chains, three fail their first attempt. For n = 0 to 20 these are 0, 7 and
    // 14: 7 and 14 get a second attempt that lands, while 0 gets none and stays failed. That makes
    // 18 chains of two lines, two of four and one of two, 46 lines in all.
    const bool failsFirst = n % 7 == 0;
    appendAttempt(chunk, rng, artifactId, profileId, 1, std::nullopt, at, !failsFirst);
    if (failsFirst && n % 21 != 0) {
      appendAttempt(chunk, rng, artifactId, profileId, 2, std::nullopt, at + 60, true);
    }
    // Checked before appending, so an attempt is never cut off from its closing line. This is also
    // the loop's only way out.
    if (ledger.size() + chunk.size() > targetBytes) break;
    ledger += chunk;
    // A retry starts at +60 and closes at +62, so a step of 97 seconds keeps the times rising from
    // one chain to the next.
    at += 97;
  }
  return ledger;
}

// Owns a scratch folder holding the one generated ledger, and removes both when destroyed.
struct LedgerFile {
  std::string dir;
  std::string path;
  std::size_t bytes = 0;

  LedgerFile() {
    std::string pattern = klovi::bench::scratchParent() + "/klovi-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    // mkdtemp has replaced the X's in place, so pattern now holds the real folder name.
    dir = pattern;
    path = dir + "/receipts.jsonl";
    // Sized by the store's own read cap, which the ledger may reach but not exceed.
    const std::string ledger = makeLedger(ReceiptStore::readCap);
    bytes = ledger.size();
    // The temporary stream closes at the end of this statement, so the ledger is flushed before
    // anything reads it.
    std::ofstream(path, std::ios::binary) << ledger;
  }
  ~LedgerFile() {
    // The file goes first, because a folder can only be removed once it is empty.
    std::remove(path.c_str());
    std::remove(dir.c_str());
  }
};

// Built on the first call and shared by every benchmark here, then removed at normal exit. Callers
// fetch it ahead of their timed loops, so generating the ledger is not measured.
const LedgerFile& ledgerFile() {
  static const LedgerFile file;
  return file;
}

void BM_LoadForMutation(benchmark::State& state) {
  const LedgerFile& file = ledgerFile();
  const ReceiptStore store(file.path, bench::services().fs);
  for (auto _ : state) {
    auto receipts = store.loadForMutation();
    if (!receipts) state.SkipWithError(receipts.error().message.c_str());
    benchmark::DoNotOptimize(receipts);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.bytes));
}
BENCHMARK(BM_LoadForMutation)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OutboxFoldOnly(benchmark::State& state) {
  const LedgerFile& file = ledgerFile();
  // Read once outside the loop, so only the two folds are timed. The rate still counts ledger
  // bytes, which lets it be set beside the benchmarks that read the file.
  auto receipts = ReceiptStore(file.path, bench::services().fs).loadForMutation();
  if (!receipts) {
    state.SkipWithError(receipts.error().message.c_str());
    return;
  }
  state.counters["lines"] = static_cast<double>(receipts->size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(OutboxFold::outbox(*receipts, {}));
    benchmark::DoNotOptimize(OutboxFold::chainsWhoseNewestAttemptLanded(*receipts));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.bytes));
}
BENCHMARK(BM_OutboxFoldOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same questions over whole receipts: a strict read, then the fold.
void BM_LoadAndFoldFullReceipts(benchmark::State& state) {
  const LedgerFile& file = ledgerFile();
  const ReceiptStore store(file.path, bench::services().fs);
  for (auto _ : state) {
    auto receipts = store.loadForMutation();
    if (!receipts) {
      state.SkipWithError(receipts.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(OutboxFold::outbox(*receipts, {}));
    benchmark::DoNotOptimize(OutboxFold::chainsWhoseNewestAttemptLanded(*receipts));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.bytes));
}
BENCHMARK(BM_LoadAndFoldFullReceipts)->Unit(benchmark::kMillisecond)->UseRealTime();

// The strict read as a journal alone.
void BM_JournalForMutation(benchmark::State& state) {
  const LedgerFile& file = ledgerFile();
  const ReceiptStore store(file.path, bench::services().fs);
  for (auto _ : state) {
    auto journal = store.journalForMutation();
    if (!journal) {
      state.SkipWithError(journal.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(journal->size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.bytes));
}
BENCHMARK(BM_JournalForMutation)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fold alone over a journal read once: the outbox, then the set of
// chains whose newest attempt landed.
void BM_JournalFoldOnly(benchmark::State& state) {
  const LedgerFile& file = ledgerFile();
  // The store is a temporary that is gone after this statement; the loop works from the journal
  // alone.
  auto journal = ReceiptStore(file.path, bench::services().fs).journalForMutation();
  if (!journal) {
    state.SkipWithError(journal.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    auto outbox = journal->outbox({});
    if (!outbox) {
      state.SkipWithError(outbox.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(outbox);
    benchmark::DoNotOptimize(journal->chainsWhoseNewestAttemptLanded());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.bytes));
}
BENCHMARK(BM_JournalFoldOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the router and the outbox do: one strict read as a journal, then the
// fold, building full receipts only for the owed chains, and the question a
// connector asks the router (whether a chain's newest attempt landed), which
// folds every chain's attempts.
void BM_LoadAndFold(benchmark::State& state) {
  const LedgerFile& file = ledgerFile();
  const ReceiptStore store(file.path, bench::services().fs);
  for (auto _ : state) {
    auto journal = store.journalForMutation();
    if (!journal) {
      state.SkipWithError(journal.error().message.c_str());
      break;
    }
    auto outbox = journal->outbox({});
    if (!outbox) {
      state.SkipWithError(outbox.error().message.c_str());
      break;
    }
    state.counters["owed"] = static_cast<double>(outbox->size());
    benchmark::DoNotOptimize(outbox);
    // This chain is n = 1 in makeLedger: 1 % 5 is not 0, so its profile is obsidian-default, and 1
    // % 7 is not 0, so its first attempt landed. Changing the id base or the profile rule there
    // means changing this key too.
    benchmark::DoNotOptimize(journal->newestAttemptLanded("mtg-1000001", "obsidian-default"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.bytes));
}
BENCHMARK(BM_LoadAndFold)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace klovi::delivery

BENCHMARK_MAIN();
