// `klovi-engine --warmup [--json-progress]` run as a real child process
// with HOME in a temporary folder that holds a generated speech model (and,
// where a test needs it, a complete summary-model snapshot in the hub
// cache): the lines on both streams, the markers, the failures, and the
// waits for locks that another process holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "ggml_model.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "lock_holder.h"

namespace klovi::engine {
namespace {

namespace fs = std::filesystem;

const std::string kPreparing = "preparing transcription model… (attempt 1)";
const std::regex kReadyLine(
    "transcription model ready \\(prewarm [0-9]+\\.[0-9]s, encoder-compile [0-9]+\\.[0-9]s, "
    "decoder-compile [0-9]+\\.[0-9]s\\)");
const std::string kSpeechMarker = "{\"engine_build\":\"dev\",\"model\":\"openai_whisper-tiny\"}\n";
const std::string kSummaryMarker =
    "{\"engine_build\":\"dev\",\"model\":\"mlx-community\\/Llama-3.2-3B-Instruct-4bit\"}\n";
const std::string kDownloading = "{\"phase\":\"downloading\",\"stage\":\"phase\"}";
const std::string kReady = "{\"stage\":\"ready\"}";
const std::regex kTimings(
    "\\{\"decoder_ms\":[0-9]+,\"encoder_ms\":[0-9]+,\"prewarm_ms\":[0-9]+,\"stage\":"
    "\"timings\"\\}");

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The ticker's lines come every 2 seconds, so how many a run shows depends
// on its speed; the run's own lines do not.
bool isTick(const std::string& line) {
  return line.find("\"stage\":\"download\"") != std::string::npos ||
         line.find("\"stage\":\"working\"") != std::string::npos ||
         line == "{\"phase\":\"compiling\",\"stage\":\"phase\"}";
}

// The real program runs on the real clock: whether a "still preparing"
// reminder comes depends on how long the model takes to load on a busy
// machine (the reminder itself is tested on a manual clock with the
// warm-up). The run's own lines on standard error are the others.
bool isReminder(const std::string& line) {
  return line.starts_with("still preparing transcription model for the Neural Engine… (");
}

std::vector<std::string> errLines(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& l : lines(text)) {
    if (!isReminder(l)) out.push_back(l);
  }
  return out;
}

std::vector<std::string> withoutTicks(const std::vector<std::string>& all) {
  std::vector<std::string> out;
  for (const std::string& l : all) {
    if (!isTick(l)) out.push_back(l);
  }
  return out;
}

// A file whose size is `bytes` but which takes no room on disk.
void sparseFile(const fs::path& path, std::uintmax_t bytes) {
  fs::create_directories(path.parent_path());
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f != nullptr) std::fclose(f);
  fs::resize_file(path, bytes);
}

using klovi::testing::ChildProcess;
using klovi::testing::Stdio;

// `line` without its line feed; none for the "" that ends a stream.
std::optional<std::string> bare(std::string line) {
  if (line.empty()) return std::nullopt;
  if (line.back() == '\n') line.pop_back();
  return line;
}

// The child's next line of standard error that is not a reminder.
std::optional<std::string> nextErrLine(klovi::testing::ChildProcess& engine) {
  for (;;) {
    std::optional<std::string> line = bare(engine.readErrLine());
    if (!line || !isReminder(*line)) return line;
  }
}

class WarmupVerbTest : public ::testing::Test {
 protected:
  fs::path home() const { return fs::path(dir_.path()); }
  fs::path velmarin() const { return home() / "Documents/huggingface/models/velmarin"; }
  fs::path speechFolder() const { return velmarin() / "sondrel-coreml/openai_whisper-tiny"; }
  fs::path summaryRepo() const {
    // The default on-device model is fetched as its GGUF build.
    return home() / ".cache/huggingface/hub/models--bartowski--Llama-3.2-3B-Instruct-GGUF";
  }
  std::string speechMarker() const { return (velmarin() / ".klovi-warmup-ok-tiny").string(); }
  std::string summaryMarker() const { return (velmarin() / ".klovi-warmup-ok-llm-3b").string(); }

  // A narrow model with the real vocabulary whose decoder ends at once.
  void installModel() {
    fs::create_directories(speechFolder());
    testing::writeGgmlModel((speechFolder() / "ggml-model.bin").string(), testing::narrowShape(),
                            true, true);
  }
  // A complete snapshot of the summary model's GGUF build for "main", its
  // weights file as large as the whole model is expected to be.
  void installSummaryModel() {
    const std::string commit = "0123456789abcdef0123456789abcdef01234567";
    const fs::path snapshot = summaryRepo() / "snapshots" / commit;
    fs::create_directories(snapshot);
    fs::create_directories(summaryRepo() / "refs");
    klovi::testing::writeFile((summaryRepo() / "refs/main").string(), commit + "\n");
    const fs::path weights = snapshot / "Llama-3.2-3B-Instruct-Q4_K_M.gguf";
    klovi::testing::writeFile(weights.string(), "GGUF");
    fs::resize_file(weights, 1'900'000'000);
  }

  std::vector<std::string> environment(const std::string& model = "tiny") const {
    fs::create_directories(home() / "tmp");
    return {"HOME=" + dir_.path(), "KLOVI_STATE_DIR=" + (home() / "state").string(),
            "TMPDIR=" + (home() / "tmp").string(), "PATH=/usr/bin:/bin", "SONDREL_MODEL=" + model,
            // Nothing listens there: a missing model cannot arrive.
            "HF_ENDPOINT=http://127.0.0.1:1"};
  }
  klovi::testing::ProcessResult warmup(bool jsonProgress, const std::string& model = "tiny") {
    std::vector<std::string> argv = {KLOVI_ENGINE_BINARY, "--warmup"};
    if (jsonProgress) argv.push_back("--json-progress");
    return klovi::testing::runProcess(argv, "", environment(model));
  }

  klovi::testing::TempDir dir_;
};

TEST_F(WarmupVerbTest, QuietWarmupPreparesTheSpeechModelAndLeavesItsMarker) {
  installModel();
  klovi::testing::ProcessResult r = warmup(false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::vector<std::string> err = errLines(r.err);
  ASSERT_EQ(err.size(), 2u) << r.err;
  EXPECT_EQ(err[0], kPreparing);
  EXPECT_TRUE(std::regex_match(err[1], kReadyLine)) << err[1];
  EXPECT_EQ(klovi::testing::readFile(speechMarker()), kSpeechMarker);
  EXPECT_FALSE(fs::exists(summaryMarker()));
  EXPECT_FALSE(fs::exists(home() / ".cache")) << "the summary model is not touched";
  testing::LockHolder after((velmarin() / ".klovi-model-load.lock").string());
  EXPECT_EQ(after.answer(), "held");
}

TEST_F(WarmupVerbTest, ProgressWarmupWithBothModelsOnDiskEndsReady) {
  installModel();
  sparseFile(speechFolder() / "padding.bin", 1'600'000'000);
  installSummaryModel();
  klovi::testing::ProcessResult r = warmup(true);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> out = lines(r.out);
  ASSERT_GE(out.size(), 7u) << r.out;
  // The first tick is out before anything else.
  EXPECT_EQ(out[0], "{\"model\":\"whisper-large-v3-turbo\",\"pct\":99,\"stage\":\"download\"}");
  EXPECT_EQ(out[1], "{\"model\":\"llama-3.2-3b\",\"pct\":99,\"stage\":\"download\"}");
  EXPECT_EQ(out[2], "{\"phase\":\"compiling\",\"stage\":\"phase\"}");
  EXPECT_EQ(out[3], "{\"elapsed_s\":0,\"stage\":\"working\"}");
  EXPECT_EQ(std::count(out.begin(), out.end(), "{\"phase\":\"compiling\",\"stage\":\"phase\"}"), 1);
  const std::vector<std::string> own = withoutTicks(out);
  ASSERT_EQ(own.size(), 3u) << r.out;
  EXPECT_EQ(own[0], kDownloading);
  EXPECT_TRUE(std::regex_match(own[1], kTimings)) << own[1];
  EXPECT_EQ(own[2], kReady);
  EXPECT_EQ(out.back(), kReady) << "no tick follows the ready line";
  EXPECT_EQ(klovi::testing::readFile(speechMarker()), kSpeechMarker);
  EXPECT_EQ(klovi::testing::readFile(summaryMarker()), kSummaryMarker);
  EXPECT_EQ(errLines(r.err).size(), 2u) << r.err;
}

TEST_F(WarmupVerbTest, FailedSummaryStepFailsTheRunAfterTheSpeechMarker) {
  installModel();
  // The prefetch lock cannot be opened: a folder stands in its place.
  const std::string prefetchLock =
      (home() / ".cache/huggingface/.klovi-llm-prefetch.lock").string();
  fs::create_directories(prefetchLock);
  klovi::testing::ProcessResult r = warmup(true);
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> own = withoutTicks(lines(r.out));
  ASSERT_EQ(own.size(), 2u) << r.out;
  EXPECT_EQ(own[0], kDownloading);
  EXPECT_EQ(own[1],
            "{\"display_message\":\"Model preparation failed. You can retry from the home "
            "window.\",\"error_class\":\"unknown\",\"retryable\":true,\"stage\":\"error\"}");
  EXPECT_EQ(lines(r.out).back(), own[1]) << "no tick follows the error line";
  EXPECT_EQ(lines(r.err).back(), "warmup: open(" + prefetchLock + ") failed: Is a directory");
  EXPECT_EQ(klovi::testing::readFile(speechMarker()), kSpeechMarker);
  EXPECT_FALSE(fs::exists(summaryMarker()));
}

// A fetch that cannot succeed is tried three times but said once, by the
// verb's own line, naming the model's file, size and folder; the command
// just run is not named.
TEST_F(WarmupVerbTest, ModelThatCannotArriveIsSaidOnceWithWhereItGoes) {
  const std::string tinyFolder = speechFolder().string();
  const std::string smallFolder = (velmarin() / "sondrel-coreml/openai_whisper-small").string();
  struct Case {
    const char* model;
    const char* onDisk;  // the model file's bytes; "" for none
    std::string failure;
  };
  const Case cases[] = {
      {"tiny", "",
       "could not fetch speech model tiny (ggml-tiny.bin of ggerganov/whisper.cpp, 78 MB): no "
       "network connection to the model hub; it belongs in " +
           tinyFolder + " (as ggml-model.bin, which may also be put there by hand)"},
      {"tiny", "lmgg but not a model at all",
       "could not fetch speech model tiny (ggml-tiny.bin of ggerganov/whisper.cpp, 78 MB): no "
       "network connection to the model hub; it belongs in " +
           tinyFolder + " (as ggml-model.bin, which may also be put there by hand)"},
      {"small", "",
       "could not fetch speech model small (ggml-small.bin of ggerganov/whisper.cpp, 490 MB): no "
       "network connection to the model hub; it belongs in " +
           smallFolder +
           " (as ggml-model.bin, which may also be put there by hand); a smaller model takes "
           "less: SONDREL_MODEL=base (150 MB) or SONDREL_MODEL=tiny (78 MB)"},
  };
  for (const Case& c : cases) {
    for (bool jsonProgress : {false, true}) {
      SCOPED_TRACE(std::string(c.model) + " " + c.onDisk + (jsonProgress ? " json" : " quiet"));
      fs::remove_all(velmarin());
      if (*c.onDisk != '\0') {
        fs::create_directories(speechFolder());
        klovi::testing::writeFile((speechFolder() / "ggml-model.bin").string(), c.onDisk);
      }
      klovi::testing::ProcessResult r = warmup(jsonProgress, c.model);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err,
                "warmup attempt 1 could not fetch the speech model; trying again\n"
                "warmup attempt 2 could not fetch the speech model; trying again\n"
                "warmup: " +
                    c.failure + "\n");
      if (jsonProgress) {
        EXPECT_EQ(withoutTicks(lines(r.out)),
                  std::vector<std::string>{
                      "{\"display_message\":\"Couldn't reach the model host — check your "
                      "connection and resume from the home window.\",\"error_class\":"
                      "\"connection\",\"retryable\":true,\"stage\":\"error\"}"});
      } else {
        EXPECT_EQ(r.out, "");
      }
      EXPECT_FALSE(fs::exists(speechMarker()));
    }
  }
}

TEST_F(WarmupVerbTest, InvalidModelNameIsRefusedBeforeAnythingIsTouched) {
  for (const char* model : {"large v3", "../x", ""}) {
    SCOPED_TRACE(model);
    klovi::testing::ProcessResult r = warmup(true, model);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "warmup: invalid SONDREL_MODEL value\n");
    EXPECT_FALSE(fs::exists(home() / "Documents"));
  }
}

// Without a model every run fails at once; only a progress run says so on
// standard output.
TEST_F(WarmupVerbTest, ProgressIsOnOnlyForTheWholeWordAnywhereAndOtherWordsAreIgnored) {
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"stray", "--json-progress"}, true},
      {{"--json-progress", "--json-progress", "--bogus"}, true},
      {{"--json-progress=1"}, false},
      {{"--JSON-progress", "json-progress"}, false},
  };
  for (const auto& [words, progress] : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    std::vector<std::string> argv = {KLOVI_ENGINE_BINARY, "--warmup"};
    argv.insert(argv.end(), words.begin(), words.end());
    klovi::testing::ProcessResult r = klovi::testing::runProcess(argv, "", environment());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("which may also be put there by hand)\n")) << r.err;
    EXPECT_EQ(r.out.find("\"error_class\":\"connection\"") != std::string::npos, progress) << r.out;
  }
}

TEST_F(WarmupVerbTest, UnwritableMarkerIsReportedAndTheWarmupStillSucceeds) {
  installModel();
  fs::create_directories(speechMarker());  // a folder where the file should go
  klovi::testing::ProcessResult r = warmup(false);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> err = errLines(r.err);
  ASSERT_EQ(err.size(), 3u) << r.err;
  EXPECT_EQ(err[2].rfind("warmup-marker: could not write " + speechMarker() + ": ", 0), 0u)
      << err[2];
}

TEST_F(WarmupVerbTest, WaitsForAnotherProcessHoldingTheModelLoadLock) {
  installModel();
  testing::LockHolder holder((velmarin() / ".klovi-model-load.lock").string());
  ASSERT_EQ(holder.answer(), "held");
  ChildProcess engine({KLOVI_ENGINE_BINARY, "--warmup"},
                      {.env = environment(),
                       .in = Stdio::discard(),
                       .out = Stdio::file((home() / "stdout").string()),
                       .err = Stdio::pipe()});
  EXPECT_EQ(bare(engine.readErrLine()),
            "waiting: another klovi-engine instance is loading/compiling the model…");
  EXPECT_FALSE(fs::exists(speechMarker()));
  holder.release();
  EXPECT_EQ(nextErrLine(engine), kPreparing);
  std::optional<std::string> ready = nextErrLine(engine);
  ASSERT_TRUE(ready.has_value());
  EXPECT_TRUE(std::regex_match(*ready, kReadyLine)) << *ready;
  EXPECT_EQ(nextErrLine(engine), std::nullopt);
  EXPECT_EQ(engine.wait(), 0);
  EXPECT_EQ(klovi::testing::readFile(speechMarker()), kSpeechMarker);
}

TEST_F(WarmupVerbTest, SecondWarmupWaitsOnThePrefetchLockOfTheFirst) {
  installModel();
  installSummaryModel();
  testing::LockHolder first((home() / ".cache/huggingface/.klovi-llm-prefetch.lock").string());
  ASSERT_EQ(first.answer(), "held");
  ChildProcess engine({KLOVI_ENGINE_BINARY, "--warmup", "--json-progress"},
                      {.env = environment(),
                       .in = Stdio::discard(),
                       .err = Stdio::file((home() / "stderr").string())});
  for (std::optional<std::string> l = bare(engine.readLine()); l != kDownloading;
       l = bare(engine.readLine())) {
    ASSERT_TRUE(l.has_value()) << "the run ended before the summary step";
    ASSERT_TRUE(isTick(*l)) << *l;
  }
  // Waiting on the first warm-up's prefetch: the speech model is done, the
  // summary model not yet.
  EXPECT_EQ(klovi::testing::readFile(speechMarker()), kSpeechMarker);
  EXPECT_FALSE(fs::exists(summaryMarker()));
  first.release();
  std::vector<std::string> rest;
  for (std::optional<std::string> l = bare(engine.readLine()); l; l = bare(engine.readLine()))
    rest.push_back(*l);
  EXPECT_EQ(engine.wait(), 0) << klovi::testing::readFile((home() / "stderr").string());
  const std::vector<std::string> own = withoutTicks(rest);
  ASSERT_EQ(own.size(), 2u);
  EXPECT_TRUE(std::regex_match(own[0], kTimings)) << own[0];
  EXPECT_EQ(own[1], kReady);
  EXPECT_EQ(klovi::testing::readFile(summaryMarker()), kSummaryMarker);
}

}  // namespace
}  // namespace klovi::engine
