// The delivery program as the application runs it: one child process per
// call of `klovi deliveries list --failed --json` and `klovi destinations
// list --json`, over a state folder whose ledger holds 10,000 receipts.
// Reports milliseconds per call (wall time, process start included); the
// goal is 50 ms or less.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/schema_codec.h"

namespace {

using klovi::delivery::DeliveryReceipt;

// Counts ledger lines, not attempts: each attempt writes two, so the constructor loops 5,000
// times. Keep it even, or the halving drops a line, and change the benchmarks' label texts with
// it.
constexpr int kReceipts = 10000;

// Hyphens go in before digits 8, 12, 16 and 20, which groups the 32 digits as 8-4-4-4-12, 36
// characters in all. Each call takes 32 draws from `rng`, so the order of calls decides which
// attempt gets which id.
std::string hexId(std::mt19937_64& rng) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(kHex[rng() % 16]);
  }
  return out;
}

// A temporary state folder: 5,000 attempts (intent and closing line), one
// in ten failed, and a destinations document with two folder profiles.
class StateFolder {
 public:
  StateFolder() {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a mutable string;
    // afterwards it holds the path of the new folder.
    std::string pattern = std::filesystem::temp_directory_path().string() + "/klovi-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    std::filesystem::create_directories(root_ + "/state/delivery");
    std::filesystem::create_directories(root_ + "/home");
    std::mt19937_64 rng(20261217);  // fixed seed: the same ledger every run
    std::ofstream ledger(root_ + "/state/delivery/receipts.jsonl", std::ios::binary);
    for (int i = 0; i < kReceipts / 2; ++i) {
      DeliveryReceipt intent;
      intent.receiptId = hexId(rng);
      intent.artifactId = "meeting-" + std::to_string(i);
      // Odd attempts go to "notes", even ones to "archive". The failures below fall on multiples
      // of ten, which are even, so all 500 of them belong to "archive".
      intent.profileId = i % 2 ? "notes" : "archive";
      intent.connector = klovi::delivery::ConnectorType::markdownFolder;
      intent.status = klovi::delivery::DeliveryStatus::intent;
      intent.targetHint = klovi::delivery::TargetHint{};
      intent.attemptedAt = intent.completedAt = 1766000000 + i;
      intent.profileFingerprint = "9f3c2a17b4d6e081";
      intent.chosenPath = root_ + "/notes/2026-12-17 Weekly planning " + std::to_string(i) + ".md";
      // Copying keeps the receipt id, artifact, profile and times equal on both lines of an
      // attempt; the fingerprint and chosen path stay on the intent line alone.
      DeliveryReceipt closing = intent;
      closing.profileFingerprint.reset();
      closing.chosenPath.reset();
      if (i % 10 == 0) {
        closing.status = klovi::delivery::DeliveryStatus::failed;
        closing.error = klovi::delivery::DeliveryError(klovi::delivery::DeliveryErrorClass::io,
                                                       "append: write failed (errno 5)");
      } else {
        closing.status = klovi::delivery::DeliveryStatus::delivered;
        // The path comes from `intent`, because the copy in `closing` has just been reset.
        closing.externalRef = klovi::delivery::JSONValue::Object{
            {"path", klovi::delivery::JSONValue::string(*intent.chosenPath)}};
      }
      ledger << *klovi::delivery::SchemaCodec::encodeLine(intent) << '\n'
             << *klovi::delivery::SchemaCodec::encodeLine(closing) << '\n';
    }
    std::ofstream destinations(root_ + "/destinations.json");
    destinations
        << R"({"v":1,"profiles":[)"
        << R"({"profile_id":"notes","connector":"markdown_folder","config":{"folder_path":")"
        << root_ << R"("}},)"
        << R"({"profile_id":"archive","connector":"obsidian","config":{"vault_path":")" << root_
        << R"("}}],"defaults":{"meeting":"notes"}})";
  }
  // The error_code overload reports a failed removal through `ignored` instead of throwing out of
  // the destructor.
  ~StateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Runs klovi with `args`; aborts the benchmark unless it exits 0.
  void run(std::vector<std::string> args) const {
    std::vector<std::string> words{KLOVI_CLI_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv holds pointers into `words`, so `words` must not grow or change from here until the
    // spawn; `env` and `envp` below work the same way.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // This list is the child's whole environment, not an addition to the caller's, so settings in
    // the developer's shell cannot change what is measured.
    std::vector<std::string> env{"KLOVI_STATE_DIR=" + root_ + "/state", "HOME=" + root_ + "/home",
                                 "KLOVI_DESTINATIONS_FILE=" + root_ + "/destinations.json"};
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is discarded; standard error is inherited, so a failing call's message
    // still shows before the abort.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, KLOVI_CLI_BINARY, &actions, nullptr, argv.data(), envp.data()) != 0) {
      std::abort();
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order matters: `status` is examined only once waitpid has returned this child. Death by
    // a signal counts as failure too.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::abort();
    }
  }

 private:
  std::string root_;
};

// The folder is built before the loop, so generating the ledger is not timed and every iteration
// uses the same files.
void BM_FailedDeliveriesList(benchmark::State& state) {
  StateFolder folder;
  for (auto _ : state) folder.run({"deliveries", "list", "--failed", "--json"});
  state.SetLabel("10,000 receipts");
}
// Wall time is needed because the work happens in the child, while this process mostly sleeps in
// waitpid and uses little CPU time itself.
BENCHMARK(BM_FailedDeliveriesList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DestinationsList(benchmark::State& state) {
  StateFolder folder;
  for (auto _ : state) folder.run({"destinations", "list", "--json"});
  state.SetLabel("10,000 receipts");
}
BENCHMARK(BM_DestinationsList)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
