// The speech-model warm-up: its attempts and their lines with a scripted
// kit, the 30-second reminder on a manual clock, and the whisper.cpp kit on
// a generated model (real load, state, encoder and decoder passes).
#include "speech_warmup.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "ggml_model.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::engine {
namespace {

namespace fs = std::filesystem;

// A kit whose attempts follow a script: each entry fails creation
// ("create"), fails preparation ("prepare") or succeeds ("ok"); a
// preparation first runs `during`, when there is one.
class ScriptedKit final : public SpeechWarmupKit {
 public:
  explicit ScriptedKit(std::vector<std::string> script, std::function<void()> during = {})
      : script_(std::move(script)), during_(std::move(during)) {}

  [[nodiscard]] std::expected<std::unique_ptr<Instance>, WarmupError> create(
      const WhisperModelSource& source) override {
    // Recorded before the script is read, so failed creations leave their source here too and
    // sources_ holds one entry per attempt.
    sources_.push_back(source);
    // The entry is read at the old count and the count then stands one higher, so the first
    // attempt reads entry 0 and reports itself as 1. An attempt beyond the script's end makes at()
    // throw std::out_of_range instead of passing unnoticed.
    const std::string step = script_.at(calls_++);
    if (step == "create") {
      return std::unexpected(WarmupError::speechModel("create failed " + std::to_string(calls_)));
    }
    // Any word other than create or ok ends up as a failing preparation. The attempt number goes
    // in by value, so a later attempt does not change what this instance reports.
    return std::make_unique<ScriptedInstance>(step == "ok", calls_, during_);
  }

  std::vector<WhisperModelSource> sources_;

 private:
  class ScriptedInstance final : public Instance {
   public:
    ScriptedInstance(bool ok, int n, std::function<void()> during)
        : ok_(ok), n_(n), during_(std::move(during)) {}
    [[nodiscard]] std::expected<WarmupTimings, WarmupError> prewarmAndLoad() override {
      // An empty std::function throws when called, so the hook is tested first. It runs before the
      // outcome is decided, so it can hold a successful or a failing preparation open.
      if (during_) during_();
      if (!ok_) {
        return std::unexpected(WarmupError::speechModel("HTTP 404 on try " + std::to_string(n_)));
      }
      // The values show the rounding in the ready line: 1.25 is printed as 1.2, 0.04 as 0.0 and
      // 12.96 as 13.0.
      return WarmupTimings{1.25, 0.04, 12.96};
    }

   private:
    bool ok_;
    int n_;
    std::function<void()> during_;
  };

  std::vector<std::string> script_;
  std::function<void()> during_;
  std::size_t calls_ = 0;
};

// Tests look at lines_ without the lock, which holds only once warmupSpeechModel has returned;
// while it runs, awaitLines is the way to watch them.
class SpeechWarmupTest : public ::testing::Test {
 protected:
  SpeechWarmupParts parts(SpeechWarmupKit& kit) {
    return SpeechWarmupParts{kit,
                             platform::FileSystem::posix(),
                             clock_,
                             [this](std::string_view line) {
                               // The reminder's lines arrive while the preparing thread is blocked
                               // in awaitLines, so they come from another thread and the vector
                               // needs the lock.
                               std::lock_guard<std::mutex> lock(mu_);
                               lines_.emplace_back(line);
                               linesChanged_.notify_all();
                             },
                             clockWarmupPause(clock_),
                             dir_.path()};
  }
  // Blocks until at least count lines are there; lines that came before the call count too, since
  // the predicate is checked before the first wait. There is no timeout, so a line that never
  // comes hangs the test.
  void awaitLines(std::size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    linesChanged_.wait(lock, [&] { return lines_.size() >= count; });
  }

  klovi::testing::TempDir dir_;
  platform::FixedEnvironment env_;
  platform::ManualClock clock_;
  std::mutex mu_;
  std::condition_variable linesChanged_;
  std::vector<std::string> lines_;
};

// Covers both places where an attempt can fail. The first fails in create and so has no preparing
// line; the second gets an instance, announces itself and then fails, so the attempts leave one,
// two and two lines.
TEST_F(SpeechWarmupTest, ThirdAttemptSucceedsAfterTwoFailures) {
  ScriptedKit kit({"create", "prepare", "ok"});
  auto timings = warmupSpeechModel("tiny", parts(kit));
  ASSERT_TRUE(timings.has_value()) << timings.error().description;
  EXPECT_EQ(timings->prewarmS, 1.25);
  EXPECT_EQ(timings->decoderS, 12.96);
  const std::vector<std::string> expected = {
      "warmup attempt 1 failed: create failed 1",
      "preparing transcription model… (attempt 2)",
      "warmup attempt 2 failed: HTTP 404 on try 2",
      "preparing transcription model… (attempt 3)",
      "transcription model ready (prewarm 1.2s, encoder-compile 0.0s, decoder-compile 13.0s)",
  };
  EXPECT_EQ(lines_, expected);
  // Each attempt resolves the source anew; nothing is on disk here.
  ASSERT_EQ(kit.sources_.size(), 3u);
  EXPECT_EQ(kit.sources_[0], WhisperModelSource::remote("tiny"));
}

// The fourth entry is there to be left unread: a fourth attempt would succeed and turn the
// expected error into timings.
TEST_F(SpeechWarmupTest, ThreeFailuresEndWithTheLastError) {
  ScriptedKit kit({"prepare", "prepare", "prepare", "ok"});
  auto timings = warmupSpeechModel("tiny", parts(kit));
  ASSERT_FALSE(timings.has_value());
  EXPECT_EQ(timings.error().kind, WarmupError::Kind::kSpeechModel);
  EXPECT_EQ(timings.error().description, "HTTP 404 on try 3");
  // Three attempts, each with a preparing line and a failure line.
  EXPECT_EQ(lines_.size(), 6u);
  EXPECT_EQ(lines_.back(), "warmup attempt 3 failed: HTTP 404 on try 3");
}

TEST_F(SpeechWarmupTest, ReminderComesEveryThirtySecondsUntilTheAttemptEnds) {
  // A preparation of 65 s on the manual clock: the reminder's waits end at
  // 30 s and 60 s; the third is cut short when the attempt ends at 65 s.
  // Time moves only once the reminder waits, and again after its line.
  ScriptedKit kit({"ok"}, [this] {
    // Round one waits for two lines and round two for three, as the preparing line is already the
    // first.
    for (std::size_t reminded = 1; reminded <= 2; ++reminded) {
      // Moving the clock before the reminder waits would start its 30 s from the later time, and
      // the line expected at that step would not come.
      clock_.awaitWaiters(1);
      clock_.advance(std::chrono::seconds(30));
      awaitLines(1 + reminded);
    }
    clock_.awaitWaiters(1);
    // The third wait began at 60 s and would run to 90 s, so at 65 s it is still pending and no
    // third reminder is due.
    clock_.advance(std::chrono::seconds(5));
  });
  ASSERT_TRUE(warmupSpeechModel("tiny", parts(kit)).has_value());
  const std::vector<std::string> expected = {
      "preparing transcription model… (attempt 1)",
      "still preparing transcription model for the Neural Engine… (30s)",
      "still preparing transcription model for the Neural Engine… (60s)",
      "transcription model ready (prewarm 1.2s, encoder-compile 0.0s, decoder-compile 13.0s)",
  };
  EXPECT_EQ(lines_, expected);
  EXPECT_EQ(clock_.waiters(), 0u) << "the reminder has ended with its attempt";
}

TEST_F(SpeechWarmupTest, WhisperKitPreparesAGeneratedModel) {
  // The folder lies under the directory that parts() hands to the warm-up, so the model is found
  // there and the fetch callback has no work.
  const fs::path folder =
      fs::path(dir_.path()) / "models/velmarin/sondrel-coreml/openai_whisper-tiny";
  fs::create_directories(folder);
  testing::writeGgmlModel((folder / "ggml-model.bin").string(), testing::narrowShape(), true, true);

  // ADD_FAILURE marks the test as failed but goes on, so the callback still has to return a value.
  // FAIL would not compile here, as it returns void.
  auto kit = SpeechWarmupKit::whisper(env_, clock_, [](std::string_view) {
    ADD_FAILURE() << "a model on disk is not fetched";
    return std::expected<std::string, WarmupError>(
        std::unexpected(WarmupError::speechModel("unused")));
  });
  auto timings = warmupSpeechModel("tiny", parts(*kit));
  ASSERT_TRUE(timings.has_value()) << timings.error().description;
  EXPECT_GE(timings->prewarmS, 0);
  EXPECT_GE(timings->encoderS, 0);
  EXPECT_GE(timings->decoderS, 0);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0], "preparing transcription model… (attempt 1)");
  // regex_match must cover the whole line, so extra text at either end fails, as does a timing
  // with more or fewer than one decimal.
  EXPECT_TRUE(std::regex_match(lines_[1],
                               std::regex("transcription model ready \\(prewarm [0-9]+\\.[0-9]s, "
                                          "encoder-compile [0-9]+\\.[0-9]s, decoder-compile "
                                          "[0-9]+\\.[0-9]s\\)")))
      << lines_[1];
}

// The directory starts without a model, so the kit has to call the callback, which writes the
// model and returns the folder that holds it, not the path of the file.
TEST_F(SpeechWarmupTest, WhisperKitFetchesAMissingModelThenPreparesIt) {
  const fs::path folder = fs::path(dir_.path()) / "fetched";
  std::vector<std::string> asked;
  auto kit = SpeechWarmupKit::whisper(
      env_, clock_, [&](std::string_view model) -> std::expected<std::string, WarmupError> {
        asked.emplace_back(model);
        fs::create_directories(folder);
        testing::writeGgmlModel((folder / "ggml-model.bin").string(), testing::narrowShape(), true,
                                true);
        return folder.string();
      });
  auto timings = warmupSpeechModel("tiny", parts(*kit));
  ASSERT_TRUE(timings.has_value()) << timings.error().description;
  EXPECT_EQ(asked, std::vector<std::string>{"tiny"});
}

TEST_F(SpeechWarmupTest, WhisperKitFailsEachAttemptWithTheFetchsSentence) {
  int calls = 0;
  auto kit = SpeechWarmupKit::whisper(
      env_, clock_, [&](std::string_view) -> std::expected<std::string, WarmupError> {
        ++calls;
        return std::unexpected(
            WarmupError::speechModel("could not fetch speech model tiny: not found (404)"));
      });
  auto timings = warmupSpeechModel("tiny", parts(*kit));
  ASSERT_FALSE(timings.has_value());
  EXPECT_EQ(timings.error().description, "could not fetch speech model tiny: not found (404)");
  EXPECT_EQ(calls, 3) << "each attempt resolves and fetches anew";
  // No attempt got as far as preparing.
  ASSERT_EQ(lines_.size(), 3u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(lines_[2].rfind("warmup attempt 3 failed: could not fetch speech model tiny", 0), 0u);
}

// A failed download is fetched again by each attempt (a broken transfer
// goes on where it stopped), but its sentence is left to the caller, which
// says it once.
TEST_F(SpeechWarmupTest, AFailedDownloadIsTriedThreeTimesAndItsSentenceLeftToTheCaller) {
  int calls = 0;
  auto kit = SpeechWarmupKit::whisper(
      env_, clock_, [&](std::string_view) -> std::expected<std::string, WarmupError> {
        ++calls;
        return std::unexpected(WarmupError::speechFetch("could not fetch speech model tiny"));
      });
  auto timings = warmupSpeechModel("tiny", parts(*kit));
  ASSERT_FALSE(timings.has_value());
  EXPECT_EQ(timings.error().kind, WarmupError::Kind::kSpeechFetch);
  EXPECT_EQ(timings.error().description, "could not fetch speech model tiny");
  EXPECT_EQ(calls, 3);
  const std::vector<std::string> expected = {
      "warmup attempt 1 could not fetch the speech model; trying again",
      "warmup attempt 2 could not fetch the speech model; trying again",
  };
  // Only attempts 1 and 2 leave a line, and neither repeats the error's sentence; the third
  // failure is told by the returned error alone.
  EXPECT_EQ(lines_, expected);
}

TEST(WarmupErrorTest, ClassesComeFromTheDescriptionsWords) {
  struct Case {
    const char* description;
    const char* errorClass;
  };
  // Upper and lower case make no difference, as NETWORK shows. The third text has both network and
  // disk in it and must give connection, so the order of the rules matters. Words that fit no
  // rule, and an empty text, give unknown.
  const Case cases[] = {
      {"The Internet connection appears to be offline.", "connection"},
      {"NETWORK unreachable", "connection"},
      {"network error while writing to disk", "connection"},  // first rule wins
      {"No space left on device", "disk_full"},
      {"Disk quota exceeded", "disk_full"},
      {"file not found", "not_found"},
      {"HTTP 404", "not_found"},
      {"timed out after 3600s waiting for the model-load lock", "unknown"},
      {"", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(warmupErrorClass(c.description), c.errorClass);
  }
  EXPECT_EQ(warmupDisplayMessage("connection"),
            "Couldn't reach the model host — check your connection and resume from the home "
            "window.");
  EXPECT_EQ(warmupDisplayMessage("disk_full"),
            "Not enough disk space for the models — free some space and resume.");
  EXPECT_EQ(warmupDisplayMessage("not_found"),
            "The model wasn't found — this build may need an update.");
  EXPECT_EQ(warmupDisplayMessage("unknown"),
            "Model preparation failed. You can retry from the home window.");
  EXPECT_FALSE(warmupRetryable("not_found"));
  EXPECT_TRUE(warmupRetryable("connection"));
  EXPECT_TRUE(warmupRetryable("unknown"));
}

}  // namespace
}  // namespace klovi::engine
