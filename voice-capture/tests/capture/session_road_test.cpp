// The hotkey's whole road: a session machine over the dependency sets the
// application builds (quick note and dictation), over a real controller
// driving the built klovi-recorder on a private PulseAudio daemon, the real
// deliverer over a real store under a temporary HOME, the real inserter on
// a session without a display, timers on the application's main queue. The
// speech engine is scripted (the engine interface is the seam).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controller_road_fixture.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/voice/capture/dictation_session.h"
#include "klovi/voice/capture/quick_note_session_deps.h"
#include "klovi/voice/capture/quick_note_session_machine.h"
#include "klovi/voice/capture/voice_capture_controller.h"
#include "klovi/voice/dictation/live_insertion_os.h"

namespace klovi::voice {
namespace {

namespace fs = std::filesystem;
using Machine = QuickNoteSessionMachine;
using Kind = Machine::SessionState::Kind;

// Hears "buy oat milk" in every recording.
class WordsASR final : public DictationASR {
 public:
  bool supportsStreaming() const override { return false; }
  std::expected<void, DictationASRError> warm(std::stop_token) override { return {}; }
  void invalidateWarm() override {}
  void beginCapture(QuickNoteCaptureID) override {}
  void abandonCapture(QuickNoteCaptureID) override {}
  // The short form passes no capture id and an empty observer, so both forms share one answer.
  TranscribeResult transcribe(const std::string& file, std::stop_token stop) override {
    return transcribe(file, std::nullopt, {}, stop);
  }
  TranscribeResult transcribe(const std::string& file, std::optional<QuickNoteCaptureID>,
                              const ASRPhaseObserver& onPhase, std::stop_token) override {
    // The observer may be empty, as it is when the short form forwards here, and calling an empty
    // function object would throw.
    if (onPhase) onPhase(ASRModelPhase::ready);
    // The words are given only while the recording is still on disk. Finding them in the store
    // therefore shows that a real file reached the engine before its capture folder was removed.
    if (!fs::exists(file)) return std::unexpected(DictationASRError::cancelled());
    return std::string("buy oat milk");
  }
  DictationTranscribeReport lastTranscribeReport() override {
    return {DictationTranscribeRoute::warmEngine, std::nullopt};
  }
};

// Adds a session machine to the base fixture's daemon, store and temporary folders. A test writes
// its settings, calls makeController(), then mount(), and from there drives the machine through
// its hotkey methods and pumpUntil().
class SessionRoadTest : public testing::ControllerRoadTest {
 protected:
  // The order matters: the machine goes first because its dependencies share the controller, so
  // resetting controller_ alone would not release it. The daemon is asked about leftover recorders
  // only once both are gone, and before the base class tears down.
  void TearDown() override {
    machine_.reset();
    controller_.reset();
    EXPECT_TRUE(daemonRecorders("klovi-recorder-capture").empty())
        << "a capture outlived its session";
    ControllerRoadTest::TearDown();
  }

  // Replaces the whole file, so settings from an earlier call do not linger. The temporary stream
  // closes at the end of the statement, so the lines are on disk before the caller goes on.
  void writeSettings(const std::string& lines) { std::ofstream(settings()) << lines; }

  // The controller as the application builds it, but for the engine.
  void makeController() {
    controller_ =
        std::make_shared<VoiceCaptureController>(controllerParts(std::make_shared<WordsASR>()));
  }

  // Call after makeController(), since the controller pointer is copied as it stands now. The
  // other pointers and the log callback refer to the fixture, so whatever is built from these
  // parameters must not be used after it. The process environment is left unset; a test that needs
  // one fills it in on its own copy.
  SessionDepsParams params() {
    SessionDepsParams params;
    params.controller = controller_;
    params.configEnvPath = settings();
    params.stateDir = stateDir();
    params.fs = &platform::FileSystem::posix();
    params.system = &system_;
    params.refusals = &refusals_;
    params.clock = &platform::Clock::real();
    params.keptAudio = &keptAudio_;
    params.log = [this](std::string_view line) { logs_.emplace_back(line); };
    return params;
  }

  void mount(Machine::Deps deps, Machine::Timing timing, Machine::Copy copy) {
    machine_ = std::make_unique<Machine>(std::move(deps), std::move(timing), std::move(copy),
                                         app::SettingsScheduler::mainQueue());
    // The flag latches: once a level has been shown it stays true, so a test can wait for it even
    // if the display has moved on between two polls.
    machine_->setOnHUDState([this](const std::optional<HUDViewState>& hud) {
      if (hud && hud->level) sawLevel_ = true;
    });
  }

  // Runs the event loop until `ready`; false when it never came (a guard
  // against a hang, not a time limit of the behaviour).
  bool pumpUntil(const std::function<bool()>& ready) {
    QDeadlineTimer guard(std::chrono::minutes(2));
    // The condition is asked before the guard, so one that came true during the last pass still
    // counts. The machine's timers sit on the main queue and run only while events are processed
    // here; sleeping instead would stall the session.
    while (!ready()) {
      if (guard.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }
  // Needs a mounted machine.
  Kind kind() const { return machine_->state().kind; }

  // Capture folders the recorder control left in its temporary root.
  int captureFolders() const {
    // Looks only at direct entries of the root and matches by name prefix, so other temporary
    // files there do not count.
    int count = 0;
    for (const auto& entry : fs::directory_iterator(tempRoot())) {
      if (entry.path().filename().string().starts_with("klovi-quicknote-")) ++count;
    }
    return count;
  }

  // Declared before logs_ and sawLevel_, so plain member destruction would end it after them,
  // while its callbacks still refer to both. The reset in TearDown() ends it earlier.
  std::unique_ptr<Machine> machine_;
  std::vector<std::string> logs_;
  bool sawLevel_ = false;
};

TEST_F(SessionRoadTest, AHeldQuickNoteHotkeyEndsInTheStoreWithAToast) {
  writeSettings("KLOVI_QUICKNOTE_ACTIVATION=hold\n");
  makeController();
  mount(QuickNoteSessionDeps::makeDeps(params()), Machine::Timing::quickNote(),
        Machine::Copy::quickNote());

  machine_->hotkeyPressed();
  // The press only begins the start; the recorder comes up while events are pumped. Releasing
  // before this state would test a cut-off start instead of a full capture.
  ASSERT_TRUE(pumpUntil([&] { return kind() == Kind::capturing; }));
  EXPECT_EQ(captureFolders(), 1);
  // The scripted engine ignores what was said, so the sound matters here for the level, not for
  // the words stored.
  say("buy oat milk");
  ASSERT_TRUE(pumpUntil([&] { return sawLevel_; })) << "the recorder's level reaches the display";
  machine_->hotkeyReleased();
  ASSERT_TRUE(pumpUntil([&] { return kind() == Kind::toast; }));

  // No events are pumped from here on, so no timer can move the machine off the toast while it is
  // checked.
  const Toast& toast = machine_->state().toast;
  EXPECT_EQ(toast.title, "Saved to Quick Notes");
  EXPECT_FALSE(toast.isError);
  EXPECT_NE(stored().find("buy oat milk"), std::string::npos);
  EXPECT_EQ(captureFolders(), 0) << "a delivered note's capture folder goes";
  EXPECT_TRUE(keptLog().empty());
  EXPECT_FALSE(controller_->isBusy());
}

TEST_F(SessionRoadTest, RefusedDictationLandsAsAQuickNote) {
  writeSettings("KLOVI_DICTATION_ACTIVATION=hold\n");
  makeController();
  // No display in this session: the real inserter finds nothing to trust.
  auto inserter =
      std::make_shared<DictationInserter>(liveInsertionOS(openLiveInsertionParts("")), 0.3);
  // Only the dependency set, timing and copy differ from the quick note test; the machine and
  // controller are the same. The failed insertion must end in the store, not in an error toast.
  mount(DictationSession::makeDeps(params(), inserter), DictationSession::timing(),
        DictationSession::copy());

  machine_->hotkeyPressed();
  ASSERT_TRUE(pumpUntil([&] { return kind() == Kind::capturing; }));
  say("buy oat milk");
  machine_->hotkeyReleased();
  ASSERT_TRUE(pumpUntil([&] { return kind() == Kind::toast; }));

  const Toast& toast = machine_->state().toast;
  EXPECT_EQ(toast.title, "Saved to Quick Notes");
  EXPECT_TRUE(toast.detail) << "the toast says why it was not inserted";
  EXPECT_NE(stored().find("buy oat milk"), std::string::npos);
  EXPECT_EQ(captureFolders(), 0);
  EXPECT_TRUE(keptLog().empty());
}

TEST_F(SessionRoadTest, SilenceEndsAToggleCapture) {
  writeSettings(
      "KLOVI_QUICKNOTE_ACTIVATION=toggle\n"
      "KLOVI_QUICKNOTE_AUTO_STOP_SILENCE_SECONDS=1\n");
  makeController();
  mount(QuickNoteSessionDeps::makeDeps(params()), Machine::Timing::quickNote(),
        Machine::Copy::quickNote());

  machine_->hotkeyPressed();
  // From here on the test sends no hotkey event, so the toast can come only from the session
  // ending itself.
  ASSERT_TRUE(pumpUntil([&] { return kind() == Kind::capturing; }));
  // Nothing plays into the microphone: the second press never comes.
  ASSERT_TRUE(pumpUntil([&] { return kind() == Kind::toast; }));
  EXPECT_EQ(machine_->state().toast.title, "Saved to Quick Notes");
  // The toast alone would not tell which rule stopped the capture; the log line pins it to the
  // silence rule.
  EXPECT_TRUE(std::any_of(logs_.begin(), logs_.end(), [](const std::string& line) {
    return line.find("of silence in press-to-start mode") != std::string::npos;
  }));
  // The words appear even for a silent recording because the engine checks only that the file
  // exists.
  EXPECT_NE(stored().find("buy oat milk"), std::string::npos);
  EXPECT_EQ(captureFolders(), 0);
}

// Calls the dependency functions directly, with no machine mounted and no recording made.
TEST_F(SessionRoadTest, EachSetReadsItsActivationAndTheLevelAfreshOnEveryCall) {
  makeController();
  auto inserter = std::make_shared<DictationInserter>(inertInsertionOS(), 0.3);
  struct Case {
    std::string settingsFile;
    std::map<std::string, std::string> processEnv;
    QuickNoteActivationMode quickNote;
    QuickNoteActivationMode dictation;
  };
  // In order: an empty file gives the defaults, toggle for quick notes and hold for dictation; the
  // file can reverse both; the process environment's toggle beats the file's hold; an unknown word
  // such as "sideways" falls back to the default.
  const std::vector<Case> cases = {
      {"", {}, QuickNoteActivationMode::toggle, QuickNoteActivationMode::hold},
      {"KLOVI_QUICKNOTE_ACTIVATION=hold\nKLOVI_DICTATION_ACTIVATION=toggle\n",
       {},
       QuickNoteActivationMode::hold,
       QuickNoteActivationMode::toggle},
      {"KLOVI_DICTATION_ACTIVATION=hold\n",
       {{"KLOVI_DICTATION_ACTIVATION", "toggle"}},
       QuickNoteActivationMode::toggle,
       QuickNoteActivationMode::toggle},
      {"KLOVI_QUICKNOTE_ACTIVATION=sideways\n",
       {},
       QuickNoteActivationMode::toggle,
       QuickNoteActivationMode::hold},
  };
  SessionDepsParams base = params();
  // Built once, before the loop writes any settings, so a value cached at construction would fail
  // from the second case on.
  Machine::Deps quickNote = QuickNoteSessionDeps::makeDeps(base);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settingsFile);
    writeSettings(c.settingsFile);
    SessionDepsParams withEnv = base;
    withEnv.processEnv = c.processEnv;
    // Rebuilt for each case because the environment is handed over in the parameters, unlike the
    // file, which is read again through its path.
    Machine::Deps dictation = DictationSession::makeDeps(withEnv, inserter);
    EXPECT_EQ(quickNote.activationMode(), c.quickNote) << "the same set sees the new file";
    EXPECT_EQ(dictation.activationMode(), c.dictation);
  }

  // The level's age is measured on the set's clock.
  platform::ManualClock clock;
  SessionDepsParams clocked = base;
  clocked.clock = &clock;
  Machine::Deps timed = QuickNoteSessionDeps::makeDeps(clocked);
  const std::string levelFile = stateDir() + "/quicknote-level";
  EXPECT_EQ(timed.readLevel(), std::nullopt) << "no level file: no level";
  std::ofstream(levelFile) << "klovi-level 0.25\n";
  // The age counts from the file's modification time. That time is on the file clock, whose epoch
  // may differ from the system clock's, so it is converted before the manual clock is set from it.
  const auto written = std::chrono::file_clock::to_sys(fs::last_write_time(levelFile));
  clock.setNow(std::chrono::time_point_cast<std::chrono::system_clock::duration>(written) +
               std::chrono::milliseconds(100));
  // At 100 ms old the level still counts. The 0.25 in the file is read as 0.5, so the reader
  // rescales the recorder's number.
  EXPECT_EQ(timed.readLevel(), 0.5);
  // 100 ms plus 700 ms makes 800 ms. The file is still there, so the stale answer is a level of
  // zero, distinct from the empty answer given when no file exists.
  clock.advance(std::chrono::milliseconds(700));
  EXPECT_EQ(timed.readLevel(), 0.0) << "a level 0.8 s old is a recorder that stopped";

  // Without a ducker, lowering and restoring do nothing.
  quickNote.duckOutput();
  quickNote.restoreOutput();
}

}  // namespace
}  // namespace klovi::voice
