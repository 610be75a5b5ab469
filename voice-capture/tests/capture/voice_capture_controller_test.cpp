// The controller over the real recorder control driving the built
// klovi-recorder on a private PulseAudio daemon, the real deliverer over a
// real store under a temporary HOME, and a scripted speech engine (the
// engine interface is the seam): words, blank text or a stall.
#include "klovi/voice/capture/voice_capture_controller.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>

#include "controller_road_fixture.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/random.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::voice {
namespace {

namespace fs = std::filesystem;

// A speech engine that answers `words`, or stalls until its stop when
// `stall`; records the calls the controller makes on it.
class ScriptedASR final : public DictationASR {
 public:
  bool supportsStreaming() const override { return false; }
  // Succeeds at once and is not noted, so a prewarm leaves no trace in calls() and its log line
  // depends on speechModel() alone.
  std::expected<void, DictationASRError> warm(std::stop_token) override { return {}; }
  void invalidateWarm() override { note("invalidateWarm"); }
  void beginCapture(QuickNoteCaptureID) override { note("beginCapture"); }
  void abandonCapture(QuickNoteCaptureID) override { note("abandonCapture"); }
  // Forwards to the full overload, so a transcription is noted once whichever overload is called.
  TranscribeResult transcribe(const std::string& file, std::stop_token stop) override {
    return transcribe(file, std::nullopt, {}, stop);
  }
  TranscribeResult transcribe(const std::string&, std::optional<QuickNoteCaptureID>,
                              const ASRPhaseObserver& onPhase, std::stop_token stop) override {
    note("transcribe");
    // The phase is reported before any stall, so a finish that later times out has already seen
    // one model stage.
    if (onPhase) onPhase(ASRModelPhase::ready);
    // Checked before stall, and it never looks at the stop token. get_future() may be called only
    // once on a promise, so one engine object can serve a single transcription of this kind.
    if (ignoreStop) {
      released_.get_future().wait();
      // The late phase goes out before reported_ is set, so whoever waits on reported_ knows the
      // observer has already been called.
      if (onPhase) onPhase(ASRModelPhase::preparing);
      reported_.set_value();
      return std::unexpected(DictationASRError::cancelled());
    }
    if (stall) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      // The predicate is always false, so only the stop token can end this wait. The mutex and
      // condition variable are local because nobody else ever signals them.
      cv.wait(lock, stop, [] { return false; });
      return std::unexpected(DictationASRError::cancelled());
    }
    return words;
  }
  DictationTranscribeReport lastTranscribeReport() override {
    // A fixed answer; the inserted-dictation test finds it again as "via warm engine" at the end
    // of the capture log's line.
    return {DictationTranscribeRoute::warmEngine, std::nullopt};
  }
  std::optional<SpeechModelFacts> speechModel() override { return model; }
  std::vector<std::string> calls() {
    // Returns a copy under the lock, because the engine may be called on another thread than the
    // test's.
    std::lock_guard lock(mu_);
    return calls_;
  }

  // Lets a transcription that ignores its stop report a late phase.
  void releaseLateReport() {
    released_.set_value();
    // Returning only after the report makes the caller's next check final: no late phase can still
    // be on its way.
    reported_.get_future().wait();
  }

  // This field and the ones below are read without the lock, so a test sets them before the step
  // that uses them.
  std::string words = "buy oat milk";
  // What speechModel() answers.
  std::optional<SpeechModelFacts> model;
  bool stall = false;
  // Stalls past every stop until releaseLateReport(), then reports a phase.
  bool ignoreStop = false;

 private:
  void note(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
  // Goes from the test to the engine: the transcription may go on.
  std::promise<void> released_;
  // Goes from the engine to the test: the late phase has been reported.
  std::promise<void> reported_;
};

// Wakes on demand, to the observers registered.
class TestWakeCenter final : public WakeNotificationCenter {
 public:
  Token addObserver(std::function<void()> onWake) override {
    std::lock_guard lock(mu_);
    // Tokens start at 1 and are not reused, so removing one observer can't hit a later one.
    observers_[++next_] = std::move(onWake);
    return next_;
  }
  void removeObserver(Token token) override {
    std::lock_guard lock(mu_);
    observers_.erase(token);
  }
  void wake() {
    std::lock_guard lock(mu_);
    // The observers run with the lock held, so an observer must not add or remove one from inside
    // its call; the mutex is not recursive.
    for (auto& [token, observer] : observers_) observer();
  }
  std::size_t observers() {
    std::lock_guard lock(mu_);
    return observers_.size();
  }

 private:
  std::mutex mu_;
  std::map<Token, std::function<void()>> observers_;
  Token next_ = 0;
};

class VoiceCaptureControllerTest : public testing::ControllerRoadTest {
 protected:
  // Builds the controller from the shared parts and adds what these tests watch: sweeps, wakes and
  // log lines. The timeout is in seconds.
  VoiceCaptureController& make(std::string storeRoot = {}, std::optional<double> timeout = {}) {
    VoiceCaptureController::Parts parts = controllerParts(asr_, std::move(storeRoot));
    parts.transcribeTimeout = timeout;
    parts.keptAudioSweep = [this] { ++sweeps_; };
    parts.wakeCenter = &wake_;
    parts.log = [this](const std::string& m) {
      // Lines may be logged from background work while a test reads them, hence the lock here and
      // in logged().
      std::lock_guard lock(logMu_);
      logged_.push_back(m);
    };
    controller_ = std::make_shared<VoiceCaptureController>(std::move(parts));
    return *controller_;
  }

  // Starts a capture and lets the recorder hear a few words.
  void record(VoiceCaptureController& c, bool dictation = false) {
    auto started = dictation ? c.startDictation() : c.startQuickNote();
    // A fatal assertion leaves only this helper. The test goes on after a failed start, and its
    // later checks then fail too.
    ASSERT_TRUE(started) << describe(started.error());
    ASSERT_TRUE(c.isActive());
    // The spoken words only give the recorder sound to capture. The transcript comes from
    // asr_->words, whatever was heard.
    say("buy oat milk");
  }

  std::vector<std::string> logged() {
    std::lock_guard lock(logMu_);
    return logged_;
  }
  bool loggedLine(const std::string& line) {
    auto lines = logged();
    // Compares whole lines, so a changed ending fails as well; a line that merely contains the
    // text doesn't count.
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  std::shared_ptr<ScriptedASR> asr_ = std::make_shared<ScriptedASR>();
  TestWakeCenter wake_;
  int sweeps_ = 0;
  std::mutex logMu_;
  std::vector<std::string> logged_;
};

// A warm-up that only found the engine says "ready" of the model only when
// the model is on disk; otherwise it says which is missing and where.
TEST_F(VoiceCaptureControllerTest, APrewarmSaysReadyOnlyOfAModelOnDisk) {
  SpeechModelFacts missing;
  missing.model = "large-v3-v20240930_turbo";
  missing.file = "ggml-large-v3-turbo.bin";
  // Shown in the log line in decimal gigabytes: 1,624,555,275 bytes become "1.6 GB".
  missing.bytes = 1'624'555'275;
  missing.folder =
      "/h/Documents/huggingface/models/velmarin/sondrel-coreml/"
      "openai_whisper-large-v3-v20240930_turbo";
  missing.fetchCommand = "klovi-engine --warmup";
  asr_->model = missing;
  VoiceCaptureController& c = make();
  // The prewarm itself succeeds although the model is missing. Only the wording of the log line
  // tells the two cases apart.
  EXPECT_TRUE(c.prewarm().wait());
  EXPECT_FALSE(loggedLine("speech model ready"));
  EXPECT_TRUE(loggedLine(
      "speech engine ready, model not yet: the speech model large-v3-v20240930_turbo "
      "(ggml-large-v3-turbo.bin, 1.6 GB) isn't on this computer yet; it belongs in " +
      missing.folder +
      " \u2014 the first capture fetches it (klovi-engine --warmup does it now) once the model "
      "hub can be reached"))
      << ::testing::PrintToString(logged());

  // Changed on the same engine and controller, so the second prewarm must ask for the model facts
  // again and not reuse the first answer.
  asr_->model->onDisk = true;
  EXPECT_TRUE(c.prewarm().wait());
  EXPECT_TRUE(loggedLine("speech model ready"));
}

TEST_F(VoiceCaptureControllerTest, QuickNoteIsTranscribedStoredAndItsFolderDeleted) {
  VoiceCaptureController& c = make();
  record(c);
  EXPECT_EQ(sweeps_, 1);
  std::vector<QuickNoteFinishStage> stages;
  std::optional<std::string> pathWhileDelivering;
  // The callback calls back into the controller, so a stage has to be reported without holding a
  // lock that inFlightAudioPath() needs. The path is taken here because it is gone once the finish
  // returns.
  auto outcome = c.finishQuickNote([&](QuickNoteFinishStage stage) {
    stages.push_back(stage);
    if (stage.kind == QuickNoteFinishStage::Kind::delivering) {
      pathWhileDelivering = c.inFlightAudioPath();
    }
  });
  ASSERT_TRUE(outcome) << describe(outcome.error());
  EXPECT_EQ(outcome->kind, QuickNoteOutcome::Kind::savedToApp);
  // The outcome's place is the path of the file written, so it can be read back directly.
  EXPECT_NE(klovi::testing::readFile(outcome->place).find("buy oat milk"), std::string::npos);
  // The order is part of the check: the engine's own phase comes between the start of transcribing
  // and the delivery.
  EXPECT_EQ(stages,
            (std::vector<QuickNoteFinishStage>{QuickNoteFinishStage::transcribing(),
                                               QuickNoteFinishStage::model(ASRModelPhase::ready),
                                               QuickNoteFinishStage::delivering()}));
  ASSERT_TRUE(pathWhileDelivering);
  EXPECT_TRUE(pathWhileDelivering->ends_with(".m4a"));
  // The parent is checked, since deleting only the .m4a would leave the capture's folder behind.
  EXPECT_FALSE(fs::exists(fs::path(*pathWhileDelivering).parent_path()));
  EXPECT_FALSE(c.isBusy());
  EXPECT_FALSE(c.inFlightAudioPath());
  // Once the note is stored the audio isn't needed, so no record of kept audio may appear.
  EXPECT_TRUE(keptLog().empty());
}

TEST_F(VoiceCaptureControllerTest, StalledEngineTimesOutKeepingTheAudio) {
  asr_->stall = true;
  // One second keeps the test short; the same number has to appear in the reason as "1s".
  VoiceCaptureController& c = make({}, 1);
  record(c);
  auto outcome = c.finishQuickNote();
  ASSERT_FALSE(outcome);
  auto* failure = std::get_if<QuickNoteTranscriptionFailure>(&outcome.error());
  ASSERT_NE(failure, nullptr) << describe(outcome.error());
  EXPECT_EQ(failure->reason, "Transcription didn't finish within 1s.");
  EXPECT_TRUE(fs::exists(failure->audioPath));
  // The timeout drops the warm engine before the capture is abandoned. The stop test below has the
  // same calls without invalidateWarm.
  EXPECT_EQ(asr_->calls(), (std::vector<std::string>{"beginCapture", "transcribe", "invalidateWarm",
                                                     "abandonCapture"}));
  // The path found through the error in general must be the one in the failure itself, so the two
  // ways of finding the audio agree.
  EXPECT_EQ(QuickNoteKeptAudio::path(outcome.error()), failure->audioPath);
}

TEST_F(VoiceCaptureControllerTest, StopRequestEndsAStalledTranscriptionKeepingTheAudio) {
  asr_->stall = true;
  // 600 seconds is far longer than the test runs, so only the stop can end the stalled
  // transcription.
  VoiceCaptureController& c = make({}, 600);
  record(c);
  std::stop_source quit;
  // The stop is requested before the finish even begins. The recording must still be completed to
  // an .m4a and handed to the engine, or the audio would be lost.
  quit.request_stop();
  auto outcome = c.finishQuickNote({}, quit.get_token());
  ASSERT_FALSE(outcome);
  auto* failure = std::get_if<QuickNoteTranscriptionFailure>(&outcome.error());
  ASSERT_NE(failure, nullptr) << describe(outcome.error());
  // The reason is the cancellation's own text, not the sentence about a timeout.
  EXPECT_EQ(failure->reason, DictationASRError::cancelled().description());
  EXPECT_TRUE(failure->audioPath.ends_with(".m4a"));
  EXPECT_TRUE(fs::exists(failure->audioPath));
  EXPECT_EQ(asr_->calls(),
            (std::vector<std::string>{"beginCapture", "transcribe", "abandonCapture"}))
      << "a stop is no timeout: the warm engine stays";
  EXPECT_FALSE(c.isBusy());
}

TEST_F(VoiceCaptureControllerTest, PhaseReportedAfterTheFinishGaveUpReachesNobody) {
  asr_->ignoreStop = true;
  VoiceCaptureController& c = make({}, 1);
  record(c);
  // Atomic because the engine's observer may run on another thread than the test.
  std::atomic<int> phases{0};
  auto outcome = c.finishQuickNote([&](QuickNoteFinishStage stage) {
    if (stage.kind == QuickNoteFinishStage::Kind::model) ++phases;
  });
  ASSERT_FALSE(outcome);
  auto* failure = std::get_if<QuickNoteTranscriptionFailure>(&outcome.error());
  ASSERT_NE(failure, nullptr) << describe(outcome.error());
  EXPECT_EQ(failure->reason, "Transcription didn't finish within 1s.");
  // Taken after the finish returned, so the early "ready" phase is already in the count and
  // anything more would be the late one.
  const int whileFinishing = phases;
  // Also lets the engine's transcribe() return, which until now has ignored its stop.
  asr_->releaseLateReport();  // the abandoned step reports after the finish returned
  EXPECT_EQ(phases, whileFinishing);
}

TEST_F(VoiceCaptureControllerTest, StoreThatCannotBeWrittenFailsNamingTheKeptFile) {
  // A plain file in place of a parent folder makes creating the store fail for any user, root
  // included, which permission bits would not.
  klovi::testing::writeFile(home() + "/blocker", "a file where the store's folder would go\n");
  VoiceCaptureController& c = make(home() + "/blocker/quicknotes");
  record(c);
  auto outcome = c.finishQuickNote();
  ASSERT_FALSE(outcome);
  auto* failure = std::get_if<QuickNoteDeliveryFailure>(&outcome.error());
  ASSERT_NE(failure, nullptr) << describe(outcome.error());
  EXPECT_TRUE(failure->audioPath.ends_with(".m4a"));
  EXPECT_TRUE(fs::exists(failure->audioPath));
  // The message has to name the file, so that the user can find the audio when the note could not
  // be stored.
  EXPECT_NE(failure->errorDescription().find("The audio was kept at " + failure->audioPath),
            std::string::npos);
}

TEST_F(VoiceCaptureControllerTest, NothingHeardKeepsTheAudioWithOneRecord) {
  // Only white space, so there is a transcript but no text in it to insert.
  asr_->words = "  \n ";
  VoiceCaptureController& c = make();
  record(c, /*dictation=*/true);
  bool insertCalled = false;
  auto outcome = c.finishDictation([&](const std::string&) -> DictationInsertionResult {
    insertCalled = true;
    return DictationInsertionReport{};
  });
  ASSERT_TRUE(outcome) << describe(outcome.error());
  // Blank text must never reach the inserter, not even as an empty insertion.
  EXPECT_FALSE(insertCalled);
  // Nothing heard is an outcome and not an error, although the audio is kept.
  EXPECT_EQ(*outcome, SessionOutcome(QuickNoteOutcome::nothingHeard()));
  auto kept = keptLog();
  // Exactly one, so the same audio isn't recorded twice on its way through the finish.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].reason, "nothing heard — audio kept for diagnosis");
  EXPECT_TRUE(fs::exists(kept[0].path));
  EXPECT_TRUE(loggedLine("nothing heard — audio kept at " + kept[0].path));
  // The list in memory must end with the same record that keptLog() gave.
  EXPECT_EQ(keptAudio_.snapshot().back(), kept[0]);
}

TEST_F(VoiceCaptureControllerTest, RefusedDictationIsSavedAsAQuickNote) {
  VoiceCaptureController& c = make();
  record(c, /*dictation=*/true);
  auto outcome = c.finishDictation([](const std::string& text) -> DictationInsertionResult {
    EXPECT_EQ(text, "buy oat milk");
    // A refusal is a result of the insertion, not a failure of the finish, so the outcome below is
    // still a success.
    return DictationRefusal(AccessibilityNotGranted{});
  });
  ASSERT_TRUE(outcome) << describe(outcome.error());
  EXPECT_EQ(*outcome,
            SessionOutcome(SavedInsteadOfInserting{AccessibilityNotGranted{}, "Quick Notes"}));
  // The outcome only says where the text went; this checks that it is really in the store.
  EXPECT_NE(stored().find("buy oat milk"), std::string::npos);
  EXPECT_TRUE(loggedLine("dictation start"));
  EXPECT_TRUE(loggedLine(
      "insertion refused (accessibilityNotGranted) — delivering the text where quick notes go "
      "instead"));
  // The text was saved, so the refusal alone is no reason to keep the audio.
  EXPECT_TRUE(keptLog().empty());
}

TEST_F(VoiceCaptureControllerTest, TypingStoppedPartWayLogsHowFarItGot) {
  VoiceCaptureController& c = make();
  record(c, /*dictation=*/true);
  // 12 is the length of "buy oat milk". The same value has to come back in the outcome, and its
  // names and counts in the log line.
  const FrontAppChanged moved{{"Editor", "Editor", 7}, {"Chat", "Chat", 8}, PartlyTyped{4, 12}};
  auto outcome = c.finishDictation(
      [&](const std::string&) -> DictationInsertionResult { return DictationRefusal(moved); });
  ASSERT_TRUE(outcome) << describe(outcome.error());
  EXPECT_EQ(*outcome, SessionOutcome(SavedInsteadOfInserting{moved, "Quick Notes"}));
  // The whole text is stored, not just the 8 characters that were not typed.
  EXPECT_NE(stored().find("buy oat milk"), std::string::npos);
  EXPECT_TRUE(loggedLine(
      "insertion refused (frontAppChanged(Editor, Chat)) after typing 4 of 12 characters — "
      "delivering the text where quick notes go instead"));
}

TEST_F(VoiceCaptureControllerTest, InsertedDictationLogsItsRouteAndDeletesTheAudio) {
  VoiceCaptureController& c = make();
  record(c, /*dictation=*/true);
  // The strategy is left at its default, which the log line below shows as "via paste".
  DictationInsertionReport report;
  report.target.appName = "Editor";
  report.clipboardRestored = true;
  auto outcome = c.finishDictation([&](const std::string&) { return report; });
  ASSERT_TRUE(outcome) << describe(outcome.error());
  EXPECT_EQ(*outcome, SessionOutcome(DictationInserted{"Editor"}));
  EXPECT_TRUE(loggedLine("dictation inserted into Editor via paste (clipboard restored)"));
  // This log is a file in the state folder, apart from the lines passed to parts.log.
  const std::string captureLog = klovi::testing::readFile(stateDir() + "/quicknote-capture.log");
  // The number of milliseconds differs from run to run, so the line is cut out from this marker to
  // its end and only the ending is compared.
  const std::size_t at = captureLog.find("[dictation] inserted ");
  ASSERT_NE(at, std::string::npos);
  const std::string line = captureLog.substr(at, captureLog.find('\n', at) - at);
  EXPECT_TRUE(line.ends_with(" ms after release via warm engine")) << line;
  // Looks for the folder name's prefix, since the test never learns this capture's exact path.
  for (const auto& entry : fs::directory_iterator(tempRoot())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("klovi-quicknote-")) << entry.path();
  }
}

TEST_F(VoiceCaptureControllerTest, EachWakeRearmsOnceWhileArmingIsOnAndNeverAfter) {
  VoiceCaptureController& c = make();
  c.setRecorderArming(true);
  // Turning arming on twice must not register a second observer, or each wake would re-arm twice.
  c.setRecorderArming(true);
  EXPECT_EQ(wake_.observers(), 1u);
  wake_.wake();
  wake_.wake();
  // Waits for the re-arming to finish, so the count below doesn't depend on timing.
  c.recorderArmingSettled();
  auto count = [&] {
    auto lines = logged();
    return std::count(lines.begin(), lines.end(), "wake — re-arming the recorder");
  };
  EXPECT_EQ(count(), 2);
  c.setRecorderArming(false);
  // Without an observer the next wake reaches nobody, so the count must stay at 2.
  EXPECT_EQ(wake_.observers(), 0u);
  wake_.wake();
  c.recorderArmingSettled();
  EXPECT_EQ(count(), 2);
}

// Flags in memory, the migration's latch already set.
class MigratedFlags final : public app::FlagStorage {
 public:
  // Every other flag reads as false.
  bool boolValue(std::string_view key) override {
    return key == app::VoiceCaptureFlipMigration::kLatchKey;
  }
  std::int64_t intValue(std::string_view) override { return 0; }
  // The writes report success and store nothing, so a flag that is set still reads as before.
  std::expected<void, platform::Error> set(std::string_view, bool) override { return {}; }
  std::expected<void, platform::Error> set(std::string_view, std::int64_t) override { return {}; }
  std::expected<void, platform::Error> remove(std::string_view) override { return {}; }
};

TEST(VoiceCaptureControllerFactory, BuildsOnlyWhenTheSettingsFileSaysExactlyOne) {
  klovi::testing::TempDir dir;
  // The process environment says 1 all the time, so the rows that build nothing show that only the
  // settings file counts.
  platform::FixedEnvironment env({{"HOME", dir.path()}, {"KLOVI_VOICE_CAPTURE", "1"}});
  platform::OfflineHttpClient http;
  platform::Services sys{platform::FileSystem::posix(), env, platform::Clock::real(), http,
                         platform::Random::kernel()};
  library::RefusalLog refusals([](std::string_view) {});
  MigratedFlags flags;
  const std::string settings = dir / "config.env";
  // enabled starts as false. The controller's own config must say true, so makeIfEnabled sets it
  // after reading the file.
  VoiceCaptureConfig paths{false, dir / "state", "/nowhere/klovi-recorder", settings, "", "", ""};
  struct Case {
    std::optional<std::string> file;
    bool built;
  } cases[] = {
      {"KLOVI_VOICE_CAPTURE=1\n", true},
      {"KLOVI_VOICE_CAPTURE=0\n", false},
      {"KLOVI_VOICE_CAPTURE=true\n", false},
      {"KLOVI_VOICE_CAPTURE=\" 1\"\n", false},
      {"OTHER=1\n", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Removes the previous row's file, so that the row without one really finds none.
    fs::remove(settings);
    if (c.file) klovi::testing::writeFile(settings, *c.file);
    std::optional<VoiceCaptureConfig> seen;
    auto controller = VoiceCaptureController::makeIfEnabled(
        paths, flags, sys, refusals, [&](const VoiceCaptureConfig& config) {
          // Filled only if the parts are asked for, which shows whether the factory got that far.
          seen = config;
          VoiceCaptureController::Parts parts;
          parts.capture = std::make_shared<QuickNoteCapture>(
              config.stateDir, config.recorderAppPath, dir / "tmp",
              QuickNoteCaptureDeps::live(platform::ProcessTable::system(), {}),
              QuickNoteCapture::Timing{},
              QuickNoteCapture::Services{platform::FileSystem::posix(), platform::Clock::real(),
                                         platform::Random::kernel(), ::getpid()});
          parts.fs = &platform::FileSystem::posix();
          parts.clock = &platform::Clock::real();
          return parts;
        });
    const std::string label = c.file.value_or("(no file)");
    EXPECT_EQ(controller != nullptr, c.built) << label;
    EXPECT_EQ(seen.has_value(), c.built) << label;  // nothing is built when off
    if (controller) {
      EXPECT_TRUE(controller->config().enabled);
      EXPECT_EQ(controller->config().stateDir, paths.stateDir);
      EXPECT_FALSE(controller->isBusy());
    }
  }
}

TEST(VoiceCaptureControllerFactory, ApplicationStartSweepsOldKeptAudioOfTmpdirEvenWhenItFails) {
  klovi::testing::TempDir dir;
  const std::string tmp = dir / "tmp";
  fs::create_directories(tmp + "/klovi-quicknote-OLD");
  fs::create_directories(tmp + "/klovi-quicknote-NEW");
  // Dates the folder three days back, past the two days of retention set below. The other folder
  // keeps its fresh time and has to survive.
  fs::last_write_time(tmp + "/klovi-quicknote-OLD",
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 3));
  const std::string settings = dir / "config.env";
  klovi::testing::writeFile(settings, "KLOVI_VOICE_CAPTURE=1\nKLOVI_AUDIO_RETENTION_DAYS=2\n");
  // TMPDIR ends with a slash here, and the sweep must still find the folders under it.
  platform::FixedEnvironment env({{"HOME", dir.path()}, {"TMPDIR", tmp + "/"}});
  platform::OfflineHttpClient http;
  platform::Services sys{platform::FileSystem::posix(), env, platform::Clock::real(), http,
                         platform::Random::kernel()};
  library::RefusalLog refusals([](std::string_view) {});
  VoiceEngineServices engines{
      app::EngineSeams{env, platform::Clock::real(), platform::FileSystem::posix(),
                       platform::Random::kernel()},
      http, refusals};
  app::AppEnvironment environment(dir.path(), dir / "state", dir.path());
  MigratedFlags flags;
  // The recorder's path leads nowhere, so the start must fail. The sweep has to run all the same.
  const VoiceCaptureConfig paths{false,
                                 dir / "state",
                                 dir / "missing/klovi-recorder",
                                 settings,
                                 dir / "missing/klovi-engine",
                                 dir / "missing/klovi",
                                 dir.path()};
  auto controller = VoiceCaptureController::makeIfEnabled(
      paths, flags, sys, refusals, [&](const VoiceCaptureConfig& config) {
        // Uses the application's own parts rather than ones built by hand, so the sweep is tested
        // as the application sets it up.
        return VoiceCaptureController::applicationParts(
            config, {sys, engines, refusals, environment, nullptr, nullptr, nullptr, nullptr});
      });
  ASSERT_NE(controller, nullptr);
  auto started = controller->startQuickNote();
  ASSERT_FALSE(started);
  auto* error = std::get_if<QuickNoteCaptureError>(&started.error());
  ASSERT_NE(error, nullptr) << describe(started.error());
  EXPECT_EQ(error->kind, QuickNoteCaptureError::Kind::recorderMissing);
  // Must come before the checks, which would otherwise race with the sweep.
  controller.reset();  // waits for the sweep
  EXPECT_FALSE(fs::exists(tmp + "/klovi-quicknote-OLD"));
  EXPECT_TRUE(fs::exists(tmp + "/klovi-quicknote-NEW"));
}

}  // namespace
}  // namespace klovi::voice
