// A warm-up run in process, with a scripted speech kit and a scripted
// summary-model runner: what each mode writes, and that a failing summary
// step leaves the speech marker and releases both of its locks (checked by
// another process taking them).
#include "klovi/engine/warmup_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "lock_holder.h"

namespace klovi::engine {
namespace {

namespace fs = std::filesystem;

// A speech kit that does no work: each instance loads at once and reports fixed timings, which
// lets the tests compare the run's output word for word.
class ReadyKit final : public SpeechWarmupKit {
 public:
  [[nodiscard]] std::expected<std::unique_ptr<Instance>, WarmupError> create(
      const WhisperModelSource&) override {
    // ReadyInstance is declared further down; a member function's body may use it because the
    // class counts as complete there.
    return std::make_unique<ReadyInstance>();
  }

 private:
  class ReadyInstance final : public Instance {
   public:
    [[nodiscard]] std::expected<WarmupTimings, WarmupError> prewarmAndLoad() override {
      // Seconds for prewarm, encoder and decoder, in that order. 0.0625 is exact in binary, so
      // 62.5 ms is a true half when it is rounded: the JSON shows 63, and the text line shows
      // 0.1s.
      return WarmupTimings{0.0625, 2, 0.5};
    }
  };
};

// A runner whose lock wait or prefetch fails when told to.
class ScriptedPrefetcher final : public SummaryModelPrefetcher {
 public:
  explicit ScriptedPrefetcher(std::string lockPath) : lockPath_(std::move(lockPath)) {}

  std::string loadLockPath() const override { return lockPath_; }
  [[nodiscard]] std::expected<void, WarmupError> acquireLoadLock(
      ModelLoadLock& lock, std::string_view modelId, const ModelLoadLock::LineSink&) override {
    // Recorded before the scripted failure is looked at, so a failing call is in the list too.
    calls.push_back("lock " + std::string(modelId));
    if (lockFailure) return std::unexpected(WarmupError::summaryLock(*lockFailure));
    // Takes the real lock through the caller's object. Whoever passed that object in must let it
    // go, and that is what the tests check after a run.
    EXPECT_TRUE(lock.tryAcquire());
    return {};
  }
  [[nodiscard]] std::expected<void, WarmupError> prefetch(std::string_view modelId) override {
    calls.push_back("prefetch " + std::string(modelId));
    if (prefetchFailure) return std::unexpected(WarmupError::summaryModel(*prefetchFailure));
    return {};
  }

  // While these are unset, both steps succeed. The text set here becomes the description of the
  // error returned.
  std::optional<std::string> lockFailure;
  std::optional<std::string> prefetchFailure;
  std::vector<std::string> calls;

 private:
  std::string lockPath_;
};

// Runs a whole warm-up below a temporary home folder. JSON events are gathered in out_ and plain
// text lines in err_, both under mu_, since the progress ticker may write from another thread.
class WarmupRunTest : public ::testing::Test {
 protected:
  WarmupRunTest()
      : paths_(WarmupPaths::forHome(dir_.path(), "tiny")),
        prefetcher_(dir_ / ".cache/huggingface/.klovi-llm-load.lock"),
        emitter_([this](std::string_view line) {
          std::lock_guard<std::mutex> lock(mu_);
          // The ticker's lines depend on timing; the run's own do not.
          if (line.find("\"download\"") == std::string_view::npos &&
              line.find("\"working\"") == std::string_view::npos) {
            // The closing quote in the search text matters: it drops "stage":"download" but keeps
            // the "phase":"downloading" event, which the run itself sends.
            out_.emplace_back(line);
          }
        }) {}

  [[nodiscard]] std::expected<void, WarmupError> run(bool jsonProgress) {
    // The parts are put together afresh for each run, but the kit, the prefetcher and both line
    // lists belong to the fixture. What one run leaves in them is still there for the next.
    const WarmupParts parts{clock_,
                            platform::FileSystem::posix(),
                            kit_,
                            prefetcher_,
                            emitter_,
                            [this](std::string_view line) {
                              std::lock_guard<std::mutex> lock(mu_);
                              err_.emplace_back(line);
                            },
                            clockWarmupPause(clock_)};
    return runWarmup(WarmupRequest{"tiny", jsonProgress, paths_}, parts);
  }
  std::string marker(const std::string& key) const {
    return paths_.markerFolder + "/.klovi-warmup-ok-" + key;
  }
  // Another process can take the lock now.
  static bool isFree(const std::string& path) {
    // The answer "held" means that the other process got the lock, so it was free when asked. A
    // lock still held by this process would give a different answer.
    testing::LockHolder holder(path);
    return holder.answer() == "held";
  }

  klovi::testing::TempDir dir_;
  // Members are built in the order they are declared. The paths and the prefetcher need dir_, so
  // it comes first; the emitter's closure uses mu_ and out_, so the emitter comes last and is
  // destroyed before them.
  WarmupPaths paths_;
  platform::ManualClock clock_;
  ReadyKit kit_;
  ScriptedPrefetcher prefetcher_;
  std::mutex mu_;
  std::vector<std::string> out_;
  std::vector<std::string> err_;
  WarmupEmitter emitter_;
};

TEST_F(WarmupRunTest, PathsLieBelowTheHomeFolder) {
  const std::string home = dir_.path();
  // The short name "tiny" becomes the folder openai_whisper-tiny here, while the marker files keep
  // the short form.
  EXPECT_EQ(paths_.speechFolder,
            home + "/Documents/huggingface/models/velmarin/sondrel-coreml/openai_whisper-tiny");
  // The summary folder is that of the GGUF repository, although the markers and the prefetch calls
  // name the mlx-community id.
  EXPECT_EQ(paths_.summaryFolder,
            home + "/.cache/huggingface/hub/models--bartowski--Llama-3.2-3B-Instruct-GGUF");
  EXPECT_EQ(paths_.modelLoadLock,
            home + "/Documents/huggingface/models/velmarin/.klovi-model-load.lock");
  EXPECT_EQ(paths_.prefetchLock, home + "/.cache/huggingface/.klovi-llm-prefetch.lock");
  EXPECT_EQ(paths_.markerFolder, home + "/Documents/huggingface/models/velmarin");
}

TEST_F(WarmupRunTest, QuietRunPreparesOnlyTheSpeechModel) {
  // Without JSON progress the summary model is left alone: no prefetcher call, no llm-3b marker
  // and no event.
  ASSERT_TRUE(run(false).has_value());
  EXPECT_TRUE(out_.empty());
  EXPECT_TRUE(prefetcher_.calls.empty());
  EXPECT_TRUE(fs::exists(marker("tiny")));
  EXPECT_FALSE(fs::exists(marker("llm-3b")));
  EXPECT_EQ(err_, (std::vector<std::string>{
                      "preparing transcription model… (attempt 1)",
                      "transcription model ready (prewarm 0.1s, encoder-compile 2.0s, "
                      "decoder-compile 0.5s)"}));
  EXPECT_TRUE(isFree(paths_.modelLoadLock));
}

TEST_F(WarmupRunTest, ProgressRunEndsWithTimingsAndReady) {
  ASSERT_TRUE(run(true).has_value());
  // The timings are whole milliseconds: 2 s gives 2000, 0.5 s gives 500 and 62.5 ms rounds up to
  // 63. The ready event must come last.
  EXPECT_EQ(out_, (std::vector<std::string>{
                      "{\"phase\":\"downloading\",\"stage\":\"phase\"}\n",
                      "{\"decoder_ms\":500,\"encoder_ms\":2000,\"prewarm_ms\":63,\"stage\":"
                      "\"timings\"}\n",
                      "{\"stage\":\"ready\"}\n"}));
  // The load lock is taken before the prefetch begins.
  EXPECT_EQ(prefetcher_.calls,
            (std::vector<std::string>{"lock mlx-community/Llama-3.2-3B-Instruct-4bit",
                                      "prefetch mlx-community/Llama-3.2-3B-Instruct-4bit"}));
  EXPECT_EQ(
      klovi::testing::readFile(marker("llm-3b")),
      "{\"engine_build\":\"dev\",\"model\":\"mlx-community\\/Llama-3.2-3B-Instruct-4bit\"}\n");
  EXPECT_TRUE(isFree(paths_.prefetchLock));
  EXPECT_TRUE(isFree(prefetcher_.loadLockPath()));
}

TEST_F(WarmupRunTest, FailedSummaryStepKeepsTheSpeechMarkerAndFreesItsLocks) {
  struct Case {
    const char* name;
    std::optional<std::string> lockFailure;
    std::optional<std::string> prefetchFailure;
    std::string event;
  };
  // The class shown to the user follows from the wording of the error: the offline text maps to
  // "connection", the lock timeout to "unknown". Both are marked as retryable.
  const Case cases[] = {
      {"load lock times out",
       "timed out after 3600s waiting for the model-load lock",
       {},
       "{\"display_message\":\"Model preparation failed. You can retry from the home window.\","
       "\"error_class\":\"unknown\",\"retryable\":true,\"stage\":\"error\"}\n"},
      {"download fails",
       {},
       "The Internet connection appears to be offline.",
       "{\"display_message\":\"Couldn't reach the model host — check your connection and resume "
       "from the home window.\",\"error_class\":\"connection\",\"retryable\":true,\"stage\":"
       "\"error\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture. A line or a speech marker left by the first would otherwise be
    // counted for the second, and the marker check below would prove nothing.
    out_.clear();
    fs::remove(marker("tiny"));
    prefetcher_.lockFailure = c.lockFailure;
    prefetcher_.prefetchFailure = c.prefetchFailure;
    auto done = run(true);
    ASSERT_FALSE(done.has_value());
    // The caller gets the original description unchanged, while the event carries a friendlier
    // message.
    EXPECT_EQ(done.error().description, c.lockFailure ? *c.lockFailure : *c.prefetchFailure);
    // A failed run sends neither timings nor ready, even though the speech model was prepared.
    EXPECT_EQ(out_, (std::vector<std::string>{"{\"phase\":\"downloading\",\"stage\":\"phase\"}\n",
                                              c.event}));
    EXPECT_TRUE(fs::exists(marker("tiny")));
    EXPECT_FALSE(fs::exists(marker("llm-3b")));
    EXPECT_TRUE(isFree(paths_.prefetchLock));
    // This check bites in the download case, where the scripted prefetcher really took the lock.
    // In the timeout case it returned before taking it.
    EXPECT_TRUE(isFree(prefetcher_.loadLockPath()));
  }
}

}  // namespace
}  // namespace klovi::engine
