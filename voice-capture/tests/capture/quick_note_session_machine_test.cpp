// The session machine driven as the hotkey drives it, through scripted
// dependencies (its injection seam), a scheduler whose clock the test moves
// by hand and the machine's clock read from that same scheduler. The
// blocking dependencies really run on the machine's workers; the test pumps
// the event loop until the state it waits for (bounded by a count).
#include "klovi/voice/capture/quick_note_session_machine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "klovi/voice/capture/session_toasts.h"
#include "manual_scheduler.h"

namespace klovi::voice {
namespace {

using Machine = QuickNoteSessionMachine;
using Kind = Machine::SessionState::Kind;
using Instant = Machine::Instant;
using FinishResult = std::expected<SessionOutcome, VoiceCaptureFailure>;
using Mode = QuickNoteActivationMode;

// One pass of the level meter, the interval in the machine's timing presets. Fifteen of these make
// up the one-second capture tick, so the recorder is asked about its state on the 15th pass.
constexpr double kLevelTick = 1.0 / 15;

// A ManualScheduler that also keeps the time: each task runs with the
// clock at its own due time, so the machine's now() agrees with the timer
// that woke it.
class ClockedScheduler final : public app::SettingsScheduler {
 public:
  // The due time is fixed when the task is scheduled, and the clock is set to it just before the
  // task runs. A task that reschedules itself is then timed from its own due time, not from the
  // end of the `advance` that woke it. Negative delays count as due now.
  std::unique_ptr<Handle> schedule(double seconds, std::function<void()> work) override {
    const long long due = now_ + micros(std::max(seconds, 0.0));
    return inner_.schedule(seconds, [this, due, work = std::move(work)] {
      now_ = due;
      work();
    });
  }
  void advance(double seconds) {
    // Worked out before the tasks run, because each of them moves `now_`. Adding the interval
    // afterwards would count the time up to the last task twice.
    const long long end = now_ + micros(seconds);
    inner_.advance(seconds);
    now_ = end;
  }
  // Starts the clock far from its epoch, so an instant left at its default value cannot pass for a
  // current one.
  Instant now() const {
    return Instant(std::chrono::hours(24 * 365 * 56)) + std::chrono::microseconds(now_);
  }
  int waiting() const { return inner_.waiting(); }

 private:
  // Rounding to whole microseconds makes a tick of 1/15 s last 66667 of them. Fifteen ticks give
  // 1000005, just over a second, so a limit of one second is reached on the 15th tick and not
  // missed by a rounding error.
  static long long micros(double seconds) { return std::llround(seconds * 1e6); }
  app::testing::ManualScheduler inner_;
  long long now_ = 0;
};

// A door a worker waits at until the test opens it (or, where it was asked
// to, until its stop is requested).
class Gate {
 public:
  // An opened gate stays open, so later waits pass straight through. A test that needs a closed
  // one again must put a new `Gate` in its place.
  void open() {
    std::lock_guard<std::mutex> hold(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // True when opened, false when stopped first.
  bool wait(std::stop_token stop, bool honourStop) {
    // With `honourStop`, a stop request wakes the waiter and the result tells whether the gate was
    // open. Without it the request is ignored, which plays a dependency that does not react to
    // being cancelled. The overload taking a stop token is why `cv_` is a
    // `condition_variable_any`.
    std::unique_lock<std::mutex> hold(mu_);
    if (honourStop) return cv_.wait(hold, stop, [this] { return open_; });
    cv_.wait(hold, [this] { return open_; });
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool open_ = false;
};

QuickNoteCaptureError captureError(QuickNoteCaptureError::Kind kind) {
  return QuickNoteCaptureError::of(kind);
}

class SessionMachineTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order of declaration, so the gates, `events_` and `mu_` would
  // go before `machine_`, whose workers still use them. Releasing here ends the machine while they
  // all exist.
  ~SessionMachineTest() override { release(); }

  // Opens every gate (nothing a worker waits for may outlive its machine)
  // and lets the machine go.
  void release() {
    startGate_->open();
    pollGate_->open();
    for (auto& gate : finishGates_) gate->open();
    machine_.reset();
  }
  // A fresh machine with fresh gates, for a table's next case.
  void rebuild(Machine::Timing timing = Machine::Timing::quickNote(),
               Machine::Copy copy = Machine::Copy::quickNote()) {
    // The old machine goes first, so none of its workers can add an event to the next case's list.
    // Settings such as `mode_`, `exit_` and the result fields carry over, as do `reporters_` and
    // `finishStops_`, so each case sets what it depends on.
    release();
    events_.clear();
    startGate_ = std::make_shared<Gate>();
    for (auto& gate : finishGates_) gate = std::make_shared<Gate>();
    build(std::move(timing), std::move(copy));
  }
  Gate& finishGate(int index) { return *finishGates_.at(index); }

  void build(Machine::Timing timing = Machine::Timing::quickNote(),
             Machine::Copy copy = Machine::Copy::quickNote()) {
    Machine::Deps deps;
    deps.start = [this](std::stop_token stop) -> std::expected<void, VoiceCaptureFailure> {
      note("start");
      // The event is noted before the wait, so a test that has seen "start" knows the worker is
      // inside the launch. This gate ignores the stop request: a cancelled launch still returns
      // only when the test opens it.
      if (holdStart_) startGate_->wait(stop, false);
      std::lock_guard<std::mutex> hold(mu_);
      return startResult_;
    };
    deps.finish = [this](Machine::StageReporter report, std::stop_token stop) {
      std::function<FinishResult(Machine::StageReporter, std::stop_token)> body;
      {
        // Kept before the event is noted: a test that saw the event reads them.
        std::lock_guard<std::mutex> hold(mu_);
        reporters_.push_back(report);
        finishStops_.push_back(stop);
        // Copied under the lock but called after the lock is released. The body may block at a
        // gate, and holding `mu_` meanwhile would hang the test in its next `events()`.
        body = finishBody_;
        events_.push_back("finish");
      }
      // Without a scripted body the finish succeeds at once, which suits tests that only need to
      // get past it.
      return body ? body(report, stop) : FinishResult(QuickNoteOutcome::savedToApp("/q/m.md"));
    };
    deps.readLevel = [this] { return level_; };
    // The poll is counted before it may block, and `exit_` is read after. A test can thus see that
    // a poll is out, decide what it will find and only then let it answer.
    deps.recorderExit = [this] {
      {
        std::lock_guard<std::mutex> hold(mu_);
        ++polls_;
      }
      if (holdPoll_) pollGate_->wait({}, false);
      std::lock_guard<std::mutex> hold(mu_);
      return exit_;
    };
    deps.inFlightAudioPath = [this] { return inFlightPath_; };
    // Path and reason are joined into one event, so a single `count` of the full text checks both,
    // along with how often the pair was recorded.
    deps.recordKeptAudio = [this](const std::string& path, const std::string& reason) {
      note("record " + path + " | " + reason);
      return recordResult_;
    };
    deps.cancel = [this] { note("cancel"); };
    deps.activationMode = [this] { return mode_; };
    deps.duckOutput = [this] { note("duck"); };
    deps.restoreOutput = [this] { note("restore"); };
    deps.silenceStop = [this] {
      ++silenceReads_;
      return policy_;
    };
    deps.importAudio = [this](const std::string& path) {
      note("import " + path);
      return importResult_;
    };
    deps.log = [this](std::string_view line) { logs_.emplace_back(line); };
    deps.now = [this] { return scheduler_.now(); };
    machine_ = std::make_unique<Machine>(std::move(deps), timing, copy, scheduler_);
    // Keeps the latest state the machine published; an empty value means that nothing is on
    // display. Tests that compare `hud_` therefore check what was sent out, not just what the
    // machine holds.
    machine_->setOnHUDState([this](const std::optional<HUDViewState>& hud) { hud_ = hud; });
  }

  void note(const std::string& event) {
    std::lock_guard<std::mutex> hold(mu_);
    events_.push_back(event);
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> hold(mu_);
    return events_;
  }
  // Counts whole, equal events on a copy of the list, so a worker may add more in the meantime. A
  // count of zero says only that the event has not come yet; `drain()` or a later state has to
  // back it up.
  int count(const std::string& event) {
    const auto all = events();
    return static_cast<int>(std::count(all.begin(), all.end(), event));
  }
  // Runs the event loop until `ready`; false when it never came.
  bool pumpUntil(const std::function<bool()>& ready) {
    // The bound is a number of rounds, not a time, so a machine that never gets there ends in a
    // failed assertion and not in a hang. Yielding gives the workers a chance to post what the
    // next round will process.
    for (long i = 0; i < 20'000'000; ++i) {
      if (ready()) return true;
      QCoreApplication::processEvents();
      std::this_thread::yield();
    }
    return ready();
  }
  // Processes everything the workers posted so far: a marker posted now is
  // handled after every earlier post.
  void drain() {
    // This covers posts already made, not work still running: a worker blocked at a gate is not
    // waited for. Tests use it before checking that something did not happen.
    bool reached = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { reached = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(pumpUntil([&] { return reached; }));
  }
  Kind kind() const { return machine_->state().kind; }
  // The index counts finishes over the whole test, beginning at 0. `at` throws if that finish has
  // not started, so wait for its "finish" event first.
  Machine::StageReporter reporter(std::size_t index) {
    std::lock_guard<std::mutex> hold(mu_);
    return reporters_.at(index);
  }
  std::stop_token lastFinishStop() {
    std::lock_guard<std::mutex> hold(mu_);
    return finishStops_.back();
  }

  // Moves time one level tick on and waits for that pass (and its recorder
  // poll, when it has one) to settle.
  void tick() {
    // While a recorder poll is out, no further pass is scheduled, so a waiting task means that
    // this pass is complete. A capture that ended during the pass may leave nothing waiting, hence
    // the second condition.
    scheduler_.advance(kLevelTick);
    ASSERT_TRUE(pumpUntil([&] { return scheduler_.waiting() > 0 || kind() != Kind::capturing; }));
  }
  // The fatal assertions in these helpers return only from the helper itself. A test that must not
  // go on afterwards has to check the state again.
  void pressUntilCapturing() {
    machine_->hotkeyPressed();
    ASSERT_TRUE(pumpUntil([&] { return kind() == Kind::capturing; }));
  }
  void waitForEvent(const std::string& event, int times = 1) {
    ASSERT_TRUE(pumpUntil([&] { return count(event) >= times; })) << event;
  }

  // The machine uses this very object, which the tests advance, so it has to outlive `machine_`
  // and is declared before it.
  ClockedScheduler scheduler_;
  std::unique_ptr<Machine> machine_;
  std::optional<HUDViewState> hud_;
  std::vector<std::string> logs_;

  std::mutex mu_;
  std::vector<std::string> events_;
  bool holdStart_ = false;
  std::shared_ptr<Gate> startGate_ = std::make_shared<Gate>();
  bool holdPoll_ = false;
  std::shared_ptr<Gate> pollGate_ = std::make_shared<Gate>();
  // A default `expected<void, ...>` holds success, so launches succeed unless a test says
  // otherwise.
  std::expected<void, VoiceCaptureFailure> startResult_;
  std::function<FinishResult(Machine::StageReporter, std::stop_token)> finishBody_;
  std::array<std::shared_ptr<Gate>, 2> finishGates_ = {std::make_shared<Gate>(),
                                                       std::make_shared<Gate>()};
  std::vector<Machine::StageReporter> reporters_;
  std::vector<std::stop_token> finishStops_;
  std::optional<QuickNoteRecorderExit> exit_;
  int polls_ = 0;
  int pollsStarted() {
    std::lock_guard<std::mutex> hold(mu_);
    return polls_;
  }

  std::optional<double> level_ = 0.25;
  Mode mode_ = Mode::toggle;
  std::optional<SilenceStopPolicy> policy_;
  int silenceReads_ = 0;
  std::optional<std::string> inFlightPath_;
  bool recordResult_ = true;
  bool importResult_ = true;
};

TEST_F(SessionMachineTest, AQuickNoteRunsFromThePressToItsOutcomeToast) {
  build();
  finishBody_ = [this](Machine::StageReporter report, std::stop_token stop) -> FinishResult {
    report(QuickNoteFinishStage::model(ASRModelPhase::downloading));
    // Each gate holds the finish in one stage until the test has seen its text. Without them a
    // later report could replace the earlier one before the display was looked at.
    finishGate(0).wait(stop, false);
    report(QuickNoteFinishStage::delivering());
    finishGate(1).wait(stop, false);
    return QuickNoteOutcome::savedToApp("/q/2026-12.md");
  };

  machine_->hotkeyPressed();
  EXPECT_EQ(kind(), Kind::starting);
  EXPECT_EQ(hud_, std::nullopt) << "a quick launch never flashes the display";
  ASSERT_TRUE(pumpUntil([&] { return kind() == Kind::capturing; }));
  // The output is lowered before the recorder starts, so the launch is already covered by the
  // duck.
  EXPECT_EQ(events(), (std::vector<std::string>{"duck", "start"}));
  ASSERT_TRUE(hud_);
  EXPECT_EQ(hud_->indicator, HUDViewState::Indicator::recordDot);
  EXPECT_EQ(hud_->text, "0:00");
  EXPECT_EQ(hud_->level, 0.25) << "the level is read as the recording starts";
  EXPECT_NE(std::find(logs_.begin(), logs_.end(), "listening 0 ms after the press"), logs_.end());

  level_ = 0.9;
  tick();
  EXPECT_EQ(hud_->level, 0.9);
  level_ = 0.1;
  tick();
  // The clock keeps whole microseconds: a tick is 66667 of them.
  EXPECT_NEAR(*hud_->level, 0.9 - 2.5 / 15, 1e-5) << "the meter falls back at its release rate";
  // Two ticks have already passed, so these thirteen bring the total to 15, the pass on which the
  // recorder is polled and the shown time reaches one second.
  for (int i = 0; i < 13; ++i) tick();
  EXPECT_EQ(polls_, 1) << "the 15th pass asks whether the recorder still runs";
  EXPECT_EQ(hud_->text, "0:01");

  machine_->hotkeyPressed();
  EXPECT_EQ(kind(), Kind::finishing);
  EXPECT_EQ(hud_->text, "Transcribing\u2026");
  EXPECT_EQ(count("restore"), 0) << "the recorder keeps its tail grace";
  // The tail grace of a quick note is 1.0 s. The finish must not begin at 0.99 s, so that the last
  // words still reach the recording.
  scheduler_.advance(0.99);
  EXPECT_EQ(count("finish"), 0);
  scheduler_.advance(0.01);
  waitForEvent("finish");
  // The output comes back after the tail and before the transcription. Restoring earlier would let
  // the louder sound into the last second of the recording.
  EXPECT_EQ(events(), (std::vector<std::string>{"duck", "start", "restore", "finish"}));

  ASSERT_TRUE(pumpUntil([&] { return hud_ && hud_->text == "Downloading speech model\u2026"; }));
  EXPECT_EQ(hud_->detail,
            "First run downloads the speech model \u2014 this can take a few minutes.");
  finishGate(0).open();
  ASSERT_TRUE(pumpUntil([&] { return hud_ && hud_->text == "Saving\u2026"; }));
  finishGate(1).open();
  ASSERT_TRUE(pumpUntil([&] { return kind() == Kind::toast; }));
  EXPECT_EQ(machine_->state().toast.title, "Saved to Quick Notes");
  EXPECT_EQ(hud_->indicator, HUDViewState::Indicator::none);
  EXPECT_TRUE(hud_->isDismissible);

  // This toast stays for 2.5 s. Checking 0.01 s before and at that moment pins the limit from both
  // sides.
  scheduler_.advance(2.49);
  EXPECT_EQ(kind(), Kind::toast);
  scheduler_.advance(0.01);
  EXPECT_EQ(kind(), Kind::idle);
  EXPECT_EQ(hud_, std::nullopt);
  EXPECT_EQ(count("cancel"), 0);
  EXPECT_EQ(count("restore"), 1);
}

TEST_F(SessionMachineTest, AFailedFinishKeepsTheAudioRecordsItAndOffersItsImport) {
  const std::string audio = "/tmp/klovi-quicknote-1/capture.m4a";
  const QuickNoteTranscriptionFailure failure{audio, "The engine crashed."};
  const std::string message = describe(failure);
  struct Case {
    bool recorded;
    bool importAccepted;
  };
  // The last case needs no accepted import: it is there for a kept path that could not be
  // recorded, whose toast must stay up as the only place that names the file.
  for (const Case c : {Case{true, true}, Case{true, false}, Case{false, false}}) {
    SCOPED_TRACE(::testing::Message() << c.recorded << c.importAccepted);
    rebuild();
    recordResult_ = c.recorded;
    importResult_ = c.importAccepted;
    finishBody_ = [&](auto, auto) -> FinishResult { return std::unexpected(failure); };

    pressUntilCapturing();
    machine_->hotkeyPressed();
    scheduler_.advance(1.0);
    ASSERT_TRUE(pumpUntil([&] { return kind() == Kind::toast; }));
    const Toast toast = machine_->state().toast;
    EXPECT_EQ(toast, SessionToasts::keptAudioToast(failure, audio, Machine::Copy::quickNote(),
                                                   c.recorded));
    EXPECT_EQ(count("record " + audio + " | " + message), 1);
    EXPECT_EQ(hud_->keptAudioPath, audio);
    EXPECT_TRUE(hud_->offersImport);

    // The request carries a path of its own, and one that differs from the path on offer is
    // ignored. Otherwise a stale or wrong request could import some other file.
    machine_->importKeptAudio("/tmp/elsewhere.m4a");
    EXPECT_EQ(machine_->state().toast, toast) << "only the offered path imports";
    machine_->importKeptAudio(audio);
    EXPECT_EQ(count("import " + audio), 1);
    if (c.importAccepted) {
      EXPECT_EQ(machine_->state().toast, Toast::importStarted());
      continue;
    }
    const Toast refused = machine_->state().toast;
    EXPECT_EQ(refused.title, toast.title);
    EXPECT_EQ(refused.detail, "Klovi couldn't import the file below.");
    EXPECT_TRUE(refused.offersImport) << "the user may try again";
    EXPECT_EQ(refused.keptPathRecorded, c.recorded);
    // A recorded path waits for the ceiling; an unrecorded one never goes.
    scheduler_.advance(599);
    EXPECT_EQ(kind(), Kind::toast);
    scheduler_.advance(1);
    EXPECT_EQ(kind(), c.recorded ? Kind::idle : Kind::toast);
  }
}

// Offline, a first download that failed is a wait of hours: the display
// says what it waits for (the model, its size and folder, that the hub
// cannot be reached) through the engine's later attempts, and closing it
// stops the wait with the audio kept and offered for import.
TEST_F(SessionMachineTest, AWaitForTheSpeechModelSaysWhatItWaitsForAndClosingStopsIt) {
  const std::string audio = "/tmp/klovi-quicknote-2/capture.m4a";
  library::SpeechModelWait wait;
  wait.model = "large-v3-v20240930_turbo";
  wait.file = "ggml-large-v3-turbo.bin";
  wait.size = "1.6 GB";
  wait.folder =
      "/home/u/Documents/huggingface/models/velmarin/sondrel-coreml/"
      "openai_whisper-large-v3-v20240930_turbo";
  wait.fault = "no network connection to the model hub";
  // Picks the wording that says the hub cannot be reached.
  wait.hubReachable = false;
  wait.retryIn = 30;
  build();
  std::atomic<bool> stopped{false};
  std::atomic<bool> retried{false};
  finishBody_ = [&](Machine::StageReporter report, std::stop_token stop) -> FinishResult {
    report(QuickNoteFinishStage::model(ASRModelPhase::preparing));
    report(QuickNoteFinishStage::model(ASRModelPhase::downloading));
    report(QuickNoteFinishStage::model(ASRModelPhase::waitingForDownload, wait));
    // This gate ignores a stop, while the second one honours it. The first is opened by the test
    // between two attempts; the second is left only through the stop request that closing the
    // display sends.
    finishGate(0).wait(stop, false);
    // The next attempt prepares and downloads again.
    report(QuickNoteFinishStage::model(ASRModelPhase::preparing));
    report(QuickNoteFinishStage::model(ASRModelPhase::downloading));
    // Set after both reports were made, so once it is true they can no longer be missing, only
    // unprocessed.
    retried = true;
    finishGate(1).wait(stop, true);
    stopped = stop.stop_requested();
    return std::unexpected(QuickNoteTranscriptionFailure{audio, "transcription was cancelled"});
  };
  pressUntilCapturing();
  machine_->hotkeyPressed();
  scheduler_.advance(1.0);

  // Built from the model, its size, the file and the folder of `wait`. The fault text and the
  // retry interval do not appear in it, so a new interval alone need not change what the user
  // reads.
  const std::string sentence =
      "The model hub can't be reached, so the speech model large-v3-v20240930_turbo (1.6 GB) "
      "can't be downloaded yet. Klovi keeps trying; putting ggml-large-v3-turbo.bin in " +
      wait.folder +
      " as ggml-model.bin ends the wait. Close this to stop waiting: your audio "
      "is kept.";
  ASSERT_TRUE(
      pumpUntil([&] { return hud_ && hud_->text == "Waiting for the speech model\u2026"; }));
  EXPECT_EQ(hud_->detail, sentence);
  EXPECT_EQ(hud_->modelWait, wait);
  EXPECT_TRUE(hud_->isDismissible);
  finishGate(0).open();
  // A new attempt keeps the wait on the display.
  ASSERT_TRUE(pumpUntil([&] { return retried.load(); }));
  // A display that stays the same gives nothing to wait for, so a few rounds of the event loop
  // give the new phases the chance to replace the text wrongly.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(hud_->text, "Waiting for the speech model\u2026");
  EXPECT_EQ(hud_->detail, sentence);

  // The state is still finishing, not a toast. Closing the display during a model wait requests a
  // stop of the finish, whose failure then brings the toast with the kept audio.
  machine_->dismissToast();
  ASSERT_TRUE(pumpUntil([&] { return kind() == Kind::toast; }));
  EXPECT_TRUE(stopped);
  EXPECT_EQ(hud_->keptAudioPath, audio);
  EXPECT_TRUE(hud_->offersImport);
  EXPECT_EQ(count("record " + audio + " | " +
                  describe(QuickNoteTranscriptionFailure{audio, "transcription was cancelled"})),
            1);
  EXPECT_NE(std::find(logs_.begin(), logs_.end(),
                      "the wait for the speech model was stopped from the display \u2014 the "
                      "quick note's audio is kept"),
            logs_.end());
}

TEST_F(SessionMachineTest, AHoldBelowTheMinimumIsCancelledAndNothingIsDelivered) {
  build();
  mode_ = Mode::hold;
  pressUntilCapturing();
  // 200 ms of capture is below the 400 ms minimum for a hold, so the release discards the
  // recording and does not transcribe it.
  scheduler_.advance(0.2);
  machine_->hotkeyReleased();
  EXPECT_EQ(machine_->state().toast, Toast::tooQuick());
  waitForEvent("cancel");
  // The cancel runs on its worker; it may come before or after the restore.
  EXPECT_EQ(events().size(), 4u);
  EXPECT_EQ(count("restore"), 1);
  EXPECT_NE(std::find(logs_.begin(), logs_.end(),
                      "hold released after 200ms \u2014 under the 400ms minimum; discarding the "
                      "capture"),
            logs_.end());
  EXPECT_EQ(silenceReads_, 0) << "a hold never stops for silence";
  scheduler_.advance(5.99);
  EXPECT_EQ(kind(), Kind::toast);
  scheduler_.advance(0.01);
  EXPECT_EQ(kind(), Kind::idle);
  // Any second cancel or late finish that was already posted is handled before the counts are
  // taken.
  drain();
  EXPECT_EQ(count("cancel"), 1);
  EXPECT_EQ(count("finish"), 0);
}

TEST_F(SessionMachineTest, AHoldReleasedDuringTheLaunchEndsItWhateverTheStartSays) {
  // The release itself always cancels once. If the recorder started after all, that first cancel
  // came too early to end it, so a second one must follow; a launch that reports its own
  // cancellation needs none.
  const std::pair<std::expected<void, VoiceCaptureFailure>, int> cases[] = {
      // A start that still succeeded is cancelled once more.
      {{}, 2},
      {std::unexpected(captureError(QuickNoteCaptureError::Kind::cancelledDuringLaunch)), 1},
  };
  for (const auto& [result, cancels] : cases) {
    rebuild();
    mode_ = Mode::hold;
    holdStart_ = true;
    startResult_ = result;
    machine_->hotkeyPressed();
    waitForEvent("start");
    machine_->hotkeyReleased();
    EXPECT_EQ(count("restore"), 1) << "the output comes back at the release";
    // The release alone does not end the session. The machine waits for the launch to answer,
    // since only then is it known whether there is a recorder to cancel.
    EXPECT_EQ(kind(), Kind::starting);
    startGate_->open();
    ASSERT_TRUE(pumpUntil([&] { return kind() == Kind::toast; }));
    EXPECT_EQ(machine_->state().toast, Toast::launchEnded());
    waitForEvent("cancel", cancels);
    // Waiting for the expected number would not notice one too many, so the posts are drained and
    // the count is checked for equality.
    drain();
    EXPECT_EQ(count("cancel"), cancels);
    EXPECT_EQ(count("restore"), 1);
  }
}

TEST_F(SessionMachineTest, ASecondPressDuringAHoldLaunchIsTheMissedRelease) {
  build();
  mode_ = Mode::hold;
  holdStart_ = true;
  machine_->hotkeyPressed();
  waitForEvent("start");
  // In hold mode a key that is already down cannot be pressed again, so this press means that its
  // release was lost. It ends the launch as the release would have.
  machine_->hotkeyPressed();
  EXPECT_EQ(count("restore"), 1);
  startGate_->open();
  ASSERT_TRUE(pumpUntil([&] { return kind() == Kind::toast; }));
  EXPECT_EQ(machine_->state().toast, Toast::launchEnded());
}

TEST_F(SessionMachineTest, APressToStartCaptureFinishesItselfAfterTheSilence) {
  build();
  // The fields are the seconds of silence and the level below which a reading counts as silent.
  // The level of 0.1 set next is under 0.2 from the first reading on.
  policy_ = SilenceStopPolicy{2.0, 0.2};
  level_ = 0.1;
  pressUntilCapturing();
  // The policy is read once when the capture starts, so a setting changed midway does not affect a
  // recording already running.
  EXPECT_EQ(silenceReads_, 1);
  int ticks = 0;
  while (kind() == Kind::capturing && ticks < 100) {
    tick();
    ++ticks;
  }
  EXPECT_EQ(kind(), Kind::finishing);
  // 2 s at 15 ticks a second are 30 ticks. One more is allowed for whether the count starts with
  // the reading at the start or with the first tick.
  EXPECT_GE(ticks, 30);
  EXPECT_LE(ticks, 31);
  // No tail grace: the finish starts without the clock moving.
  waitForEvent("finish");
  EXPECT_NE(std::find(logs_.begin(), logs_.end(),
                      "2s of silence in press-to-start mode \u2014 finishing the quick note as if "
                      "stop was pressed (#1101)"),
            logs_.end());
}

TEST_F(SessionMachineTest, ASoundRestartsTheSilenceCount) {
  build();
  // One second is 15 ticks. The ten silent ones before the sound and the 14 after it would make 24
  // together, so the capture could not still be running unless the count had restarted.
  policy_ = SilenceStopPolicy{1.0, 0.2};
  level_ = 0.1;
  pressUntilCapturing();
  for (int i = 0; i < 10; ++i) tick();
  level_ = 0.5;
  tick();
  level_ = 0.1;
  for (int i = 0; i < 14; ++i) tick();
  EXPECT_EQ(kind(), Kind::capturing) << "the count started again at the sound";
  // Two more ticks make 16 after the sound. That is enough whether the second is counted from the
  // sound itself or from the first silent reading after it.
  tick();
  tick();
  EXPECT_EQ(kind(), Kind::finishing);
}

TEST_F(SessionMachineTest, ARecorderThatGoneEndsTheCaptureWithItsToast) {
  const std::string folder = "/tmp/klovi-quicknote-7";
  build();
  exit_ = QuickNoteRecorderExit{QuickNoteRecorderExit::Kind::vanished, folder};
  // Recording the kept folder fails, which makes the toast the only place where the user can find
  // it; that is why it must still be there an hour later.
  recordResult_ = false;
  pressUntilCapturing();
  // The recorder is asked on the 15th pass, so the loop needs no more. It stops early if the
  // capture ends, because `tick()` is meant for a running one.
  for (int i = 0; i < 15 && kind() == Kind::capturing; ++i) tick();
  ASSERT_EQ(kind(), Kind::toast);
  const Toast& toast = machine_->state().toast;
  EXPECT_EQ(toast.title, "Recording stopped \u2014 audio kept");
  EXPECT_TRUE(toast.isError);
  EXPECT_TRUE(toast.persistent);
  EXPECT_EQ(toast.keptAudioPath, folder);
  EXPECT_FALSE(toast.keptPathRecorded);
  EXPECT_FALSE(toast.offersImport);
  EXPECT_EQ(
      count("record " + folder + " | the recorder stopped before the quick note was finished"), 1);
  EXPECT_EQ(count("restore"), 1);
  scheduler_.advance(3600);
  EXPECT_EQ(kind(), Kind::toast) << "an unrecorded kept folder never times out";
  drain();
  // The recorder is already gone, so ending the capture must not ask for it to be cancelled as
  // well.
  EXPECT_EQ(count("cancel"), 0);
}

TEST_F(SessionMachineTest, AnExitSeenAfterTheStopIsShownWhenTheFinishFindsNoCapture) {
  const std::string folder = "/tmp/klovi-quicknote-8";
  build();
  holdPoll_ = true;
  finishBody_ = [](auto, auto) -> FinishResult {
    return std::unexpected(captureError(QuickNoteCaptureError::Kind::notCapturing));
  };
  pressUntilCapturing();
  for (int i = 0; i < 14; ++i) tick();
  // `tick()` cannot be used for the 15th pass: it waits for the pass to settle, and this one stays
  // open as long as its poll is held at the gate.
  scheduler_.advance(kLevelTick);
  ASSERT_TRUE(pumpUntil([&] { return pollsStarted() == 1; }));

  // The stop lands while the poll is still out; the recorder turns out gone.
  machine_->hotkeyPressed();
  scheduler_.advance(1.0);
  waitForEvent("finish");
  // The failed finish has been delivered by now. It says only that nothing was being captured,
  // while the open poll may still explain why, so the machine must hold the failure back.
  drain();
  EXPECT_EQ(kind(), Kind::finishing) << "the failure waits for the poll in flight";
  {
    std::lock_guard<std::mutex> hold(mu_);
    // Set while the poll waits at the gate. The poll reads `exit_` after passing it, so it reports
    // the recorder as gone although it was sent out before the stop.
    exit_ = QuickNoteRecorderExit{QuickNoteRecorderExit::Kind::vanished, folder};
  }
  pollGate_->open();
  ASSERT_TRUE(pumpUntil([&] { return kind() == Kind::toast; }));
  EXPECT_EQ(machine_->state().toast.title, "Recording stopped \u2014 audio kept");
  EXPECT_EQ(machine_->state().toast.keptAudioPath, folder);
  EXPECT_TRUE(machine_->state().toast.keptPathRecorded);
  EXPECT_EQ(
      count("record " + folder + " | the recorder stopped before the quick note was finished"), 1);
}

TEST_F(SessionMachineTest, AMeetingThatTookTheMicrophoneCancelsTheDictation) {
  build(Machine::Timing::dictation(), Machine::Copy::dictation());
  // No folder comes with this exit. The microphone went to a meeting, so the toast reports a
  // cancellation, not an error, and the output is still restored once.
  exit_ = QuickNoteRecorderExit{QuickNoteRecorderExit::Kind::reapedByMeeting, ""};
  pressUntilCapturing();
  for (int i = 0; i < 15 && kind() == Kind::capturing; ++i) tick();
  ASSERT_EQ(kind(), Kind::toast);
  EXPECT_EQ(machine_->state().toast.title, "Dictation cancelled");
  EXPECT_FALSE(machine_->state().toast.isError);
  EXPECT_EQ(count("restore"), 1);
}

TEST_F(SessionMachineTest, AQuitMidCaptureWaitsAndIsAnsweredWithinTheGrace) {
  const std::string audio = "/tmp/klovi-quicknote-3/capture.m4a";
  enum class Finish { lands, failsWhenStopped, neverReturns };
  // Three ways a finish can meet a quit: it completes in time, it gives in when stopped at the
  // deadline, or it ignores the stop. The quit must be answered with true in each of them.
  for (const Finish finish : {Finish::lands, Finish::failsWhenStopped, Finish::neverReturns}) {
    SCOPED_TRACE(static_cast<int>(finish));
    rebuild();
    // When the finish never returns there is no failure to take a path from, so this is where the
    // path of the audio to record comes from.
    inFlightPath_ = audio;
    finishBody_ = [&, finish](auto, std::stop_token stop) -> FinishResult {
      if (finish == Finish::lands) return QuickNoteOutcome::savedToApp("/q/m.md");
      // The gate honours the stop in just one of the two cases. In the other the worker stays
      // here, past the reply, until `release()` opens the gate.
      const bool opened = finishGate(0).wait(stop, finish == Finish::failsWhenStopped);
      if (!opened) return std::unexpected(QuickNoteTranscriptionFailure{audio, "Stopped."});
      return QuickNoteOutcome::savedToApp("/q/m.md");
    };
    std::vector<bool> replies;
    pressUntilCapturing();
    EXPECT_EQ(machine_->prepareForTermination([&](bool quit) { replies.push_back(quit); }),
              Machine::TerminationDecision::waitForCapture);
    EXPECT_TRUE(machine_->quitPending());
    EXPECT_EQ(hud_->text, "Finishing your quick note\u2026");
    EXPECT_EQ(hud_->detail, "Klovi will quit as soon as it lands.");
    waitForEvent("finish");  // without a tail grace
    if (finish == Finish::lands) {
      ASSERT_TRUE(pumpUntil([&] { return !replies.empty(); }));
      EXPECT_EQ(replies, std::vector<bool>{true});
      continue;
    }
    // The grace for a quit is 20 s. Just before it ends, neither a reply nor a stop request may
    // have gone out.
    scheduler_.advance(19.99);
    drain();
    EXPECT_TRUE(replies.empty());
    EXPECT_FALSE(lastFinishStop().stop_requested());
    scheduler_.advance(0.01);
    EXPECT_TRUE(lastFinishStop().stop_requested()) << "the deadline cancels the finish";
    if (finish == Finish::failsWhenStopped) {
      ASSERT_TRUE(pumpUntil([&] { return !replies.empty(); }));
      EXPECT_EQ(replies, std::vector<bool>{true});
      // The reason names the quit and adds the failure's own text in brackets. When no failure
      // arrives, as in the last case, the brackets are missing.
      EXPECT_EQ(
          count("record " + audio + " | quit while the quick note was still finishing (Stopped.)"),
          1);
      EXPECT_EQ(kind(), Kind::finishing) << "no toast while the app quits";
      continue;
    }
    // After the stop request, another 8 s are reserved for the finish to give in. 20 + 8 = 28 s is
    // the longest the quit can be kept waiting.
    scheduler_.advance(7.99);
    drain();
    EXPECT_TRUE(replies.empty());
    scheduler_.advance(0.01);
    EXPECT_EQ(replies, std::vector<bool>{true}) << "28 s after the quit, in any case";
    EXPECT_EQ(count("record " + audio + " | quit while the quick note was still finishing"), 1);
    EXPECT_FALSE(machine_->quitPending());
  }
}

TEST_F(SessionMachineTest, QuitsAreAnsweredAtOnceWhenNothingIsWaitedFor) {
  build();
  std::vector<bool> first;
  // With nothing running, the return value is the whole answer and the callback is not used.
  // `first` must therefore hold just one reply at the end, the one for the quit that did wait.
  EXPECT_EQ(machine_->prepareForTermination([&](bool q) { first.push_back(q); }),
            Machine::TerminationDecision::terminateNow);
  finishBody_ = [this](auto, std::stop_token stop) -> FinishResult {
    finishGate(0).wait(stop, false);
    return QuickNoteOutcome::savedToApp("/q/m.md");
  };
  pressUntilCapturing();
  ASSERT_EQ(machine_->prepareForTermination([&](bool q) { first.push_back(q); }),
            Machine::TerminationDecision::waitForCapture);
  bool secondCalled = false;
  // The second request ends the waiting for both: it gets `terminateNow` as its return value, and
  // the first gets its reply through its callback. The second callback stays unused even when the
  // finish lands later.
  EXPECT_EQ(machine_->prepareForTermination([&](bool) { secondCalled = true; }),
            Machine::TerminationDecision::terminateNow);
  EXPECT_EQ(first, std::vector<bool>{true}) << "a second quit answers the first";
  finishGate(0).open();
  ASSERT_TRUE(pumpUntil([&] { return kind() == Kind::toast; }));
  EXPECT_FALSE(secondCalled);
}

TEST_F(SessionMachineTest, StageReportsOfAnOlderFinishAndOutOfOrderPhasesChangeNothing) {
  build();
  pressUntilCapturing();
  machine_->hotkeyPressed();
  scheduler_.advance(1.0);
  ASSERT_TRUE(pumpUntil([&] { return kind() == Kind::toast; }));
  // The reporter of the finished first session. It can still be called, as a slow worker might do,
  // so the machine has to tell by itself that the report belongs to an earlier finish.
  const Machine::StageReporter older = reporter(0);

  finishBody_ = [this](auto, std::stop_token stop) -> FinishResult {
    finishGate(0).wait(stop, false);
    return QuickNoteOutcome::nothingHeard();
  };
  pressUntilCapturing();
  machine_->hotkeyPressed();
  scheduler_.advance(1.0);
  waitForEvent("finish", 2);
  const Machine::StageReporter current = reporter(1);
  using Stage = QuickNoteFinishStage;
  const auto state = [&](Stage stage, std::optional<QuickNoteModelPrep> prep) {
    return Machine::SessionState::finishing(stage, prep);
  };

  older(Stage::delivering());
  drain();
  EXPECT_EQ(machine_->state(), state(Stage::transcribing(), std::nullopt));

  // A newer phase replaces an older one.
  current(Stage::model(ASRModelPhase::waitingForLock));
  current(Stage::model(ASRModelPhase::preparing));
  drain();
  EXPECT_EQ(machine_->state(), state(Stage::transcribing(), QuickNoteModelPrep::preparing));
  EXPECT_EQ(hud_->text, "Preparing model\u2026");

  current(Stage::delivering());
  // Once the text is being delivered, a model phase that arrives late must not turn the display
  // back to an earlier stage.
  current(Stage::model(ASRModelPhase::downloading));
  drain();
  EXPECT_EQ(machine_->state(), state(Stage::delivering(), std::nullopt))
      << "delivering wins over a later phase";
  // Ten seconds is well past the 2 s after which a silent finish is taken for a first run, so a
  // timer still armed would have shown itself.
  scheduler_.advance(10);
  EXPECT_EQ(machine_->state(), state(Stage::delivering(), std::nullopt))
      << "no assumed first run once delivering";
}

TEST_F(SessionMachineTest, DictationAssumesAFirstRunAfterItsTailGraceAndTheThreshold) {
  build(Machine::Timing::dictation(), Machine::Copy::dictation());
  mode_ = Mode::hold;
  finishBody_ = [this](auto, std::stop_token stop) -> FinishResult {
    finishGate(0).wait(stop, false);
    return DictationInserted{"gedit"};
  };
  pressUntilCapturing();
  // Longer than the 0.4 s minimum for a hold, so the release finishes the dictation and does not
  // discard it.
  scheduler_.advance(1.0);
  machine_->hotkeyReleased();
  // A released hold gets the short tail grace of 0.3 s; dictation's toggle mode uses 1.0 s.
  scheduler_.advance(0.3);
  waitForEvent("finish");
  // The 2 s threshold counts from the start of the finish, not from the release. The model has
  // reported nothing by then, so the machine assumes a first run and says that the model is being
  // prepared.
  scheduler_.advance(1.99);
  EXPECT_EQ(machine_->state().modelPrep, std::nullopt);
  scheduler_.advance(0.01);
  EXPECT_EQ(machine_->state().modelPrep, QuickNoteModelPrep::assumedFirstRun);
  EXPECT_EQ(hud_->text, "Preparing model\u2026");
  finishGate(0).open();
  ASSERT_TRUE(pumpUntil([&] { return kind() == Kind::toast; }));
  EXPECT_EQ(machine_->state().toast.title, "Inserted into gedit");
}

TEST_F(SessionMachineTest, EveryFailedStartRestoresTheOutputWithItsToast) {
  QuickNoteCaptureError missing = captureError(QuickNoteCaptureError::Kind::recorderMissing);
  // The path is part of this error's description, which the toast must show as its detail.
  missing.path = "/opt/klovi/bin/klovi-recorder";
  struct Case {
    VoiceCaptureFailure failure;
    std::string title;
    std::optional<std::string> detail;
    bool isError;
  };
  const Machine::Copy& copy = Machine::Copy::quickNote();
  // The first two are refusals because something else is recording, so their toasts are not
  // errors. The others are real failures and share the title for a failed note.
  const Case cases[] = {
      {captureError(QuickNoteCaptureError::Kind::meetingInProgress),
       "Meeting recording in progress", copy.meetingRefusalDetail, false},
      {captureError(QuickNoteCaptureError::Kind::quickNoteInProgress), copy.busyTitle,
       copy.busyDetail, false},
      {captureError(QuickNoteCaptureError::Kind::cancelledDuringLaunch), copy.failedTitle,
       "The quick note was cancelled while the recorder was starting.", true},
      {missing, copy.failedTitle, missing.description(), true},
      {VoiceCaptureOtherError{"The microphone is gone."}, copy.failedTitle,
       "The microphone is gone.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    rebuild();
    startResult_ = std::unexpected(c.failure);
    machine_->hotkeyPressed();
    ASSERT_TRUE(pumpUntil([&] { return kind() == Kind::toast; }));
    const Toast& toast = machine_->state().toast;
    EXPECT_EQ(toast.title, c.title);
    EXPECT_EQ(toast.detail, c.detail);
    EXPECT_EQ(toast.isError, c.isError);
    // Comparing the whole list shows more than the restore: a start that failed leads to no
    // cancel, no finish and no kept-audio record.
    EXPECT_EQ(events(), (std::vector<std::string>{"duck", "start", "restore"}));
  }
}

TEST_F(SessionMachineTest, EveryFailedFinishRestoresTheOutputOnce) {
  QuickNoteCaptureError timeout = captureError(QuickNoteCaptureError::Kind::finalizeTimeout);
  timeout.keptDir = "/tmp/klovi-quicknote-9";
  // Failures with and without kept audio. Whether a toast must persist follows from
  // `QuickNoteKeptAudio::path`, so a new failure that keeps a file can be added here without
  // changing the checks.
  const VoiceCaptureFailure failures[] = {
      QuickNoteDeliveryFailure{"/tmp/a.m4a", "Disk full."},
      timeout,
      VoiceCaptureOtherError{"The engine is missing."},
      captureError(QuickNoteCaptureError::Kind::notCapturing),
  };
  for (const VoiceCaptureFailure& failure : failures) {
    SCOPED_TRACE(describe(failure));
    rebuild();
    finishBody_ = [&](auto, auto) -> FinishResult { return std::unexpected(failure); };
    pressUntilCapturing();
    machine_->hotkeyPressed();
    scheduler_.advance(1.0);
    ASSERT_TRUE(pumpUntil([&] { return kind() == Kind::toast; }));
    EXPECT_EQ(count("restore"), 1);
    EXPECT_EQ(events().front(), "duck");
    const bool kept = QuickNoteKeptAudio::path(failure).has_value();
    EXPECT_EQ(machine_->state().toast.persistent, kept);
    // A kept file brings its own title and a toast that does not go away by itself. `notCapturing`
    // gets the plain title here because no recorder poll has reported an exit that would explain
    // it.
    EXPECT_EQ(machine_->state().toast.title,
              kept ? SessionToasts::keptAudioToast(failure, *QuickNoteKeptAudio::path(failure),
                                                   Machine::Copy::quickNote(), true)
                         .title
                   : "Quick note failed");
  }
}

TEST_F(SessionMachineTest, TeardownMidFinishCancelsAnswersTheQuitAndStillRecordsKeptAudio) {
  const std::string audio = "/tmp/klovi-quicknote-5/capture.m4a";
  build();
  finishBody_ = [&](auto, std::stop_token stop) -> FinishResult {
    // This gate honours the stop, so the finish ends only because the teardown requests it. Its
    // failure then arrives at a machine that is already idle.
    finishGate(0).wait(stop, true);
    return std::unexpected(QuickNoteTranscriptionFailure{audio, "Stopped."});
  };
  pressUntilCapturing();
  std::vector<bool> replies;
  machine_->prepareForTermination([&](bool q) { replies.push_back(q); });
  waitForEvent("finish");
  machine_->teardown();
  // Checked without pumping the event loop: the teardown must answer a waiting quit before it
  // returns, since nobody may be left to run the loop.
  EXPECT_EQ(replies, std::vector<bool>{true});
  EXPECT_EQ(kind(), Kind::idle);
  EXPECT_EQ(count("restore"), 1);
  waitForEvent("cancel");
  // The audio is recorded even though the session is over; otherwise a recording interrupted by
  // the teardown would be left with no trace of where it is.
  ASSERT_TRUE(pumpUntil([&] {
    return count("record " + audio + " | " +
                 describe(QuickNoteTranscriptionFailure{audio, "Stopped."})) == 1;
  }));
  drain();
  EXPECT_EQ(kind(), Kind::idle) << "no toast after teardown";
  EXPECT_EQ(replies.size(), 1u);
}

TEST_F(SessionMachineTest, APressDuringAToastStartsAgainAndOnlyItsOwnTimerExpiresTheNextToast) {
  build();
  pressUntilCapturing();
  machine_->hotkeyPressed();
  scheduler_.advance(1.0);
  ASSERT_TRUE(pumpUntil([&] { return kind() == Kind::toast; }));
  // The first toast has 0.5 s left when the second session starts. Its timer would come due during
  // the second tail grace, where it must not touch the new session.
  scheduler_.advance(2.0);
  pressUntilCapturing();
  machine_->hotkeyPressed();
  scheduler_.advance(1.0);
  ASSERT_TRUE(pumpUntil([&] { return kind() == Kind::toast; }));
  // The second toast is 0.5 s old here, 3.5 s after the first one appeared. Another 2.0 s bring it
  // to its own 2.5 s, and only then may the machine go idle.
  scheduler_.advance(0.5);
  EXPECT_EQ(kind(), Kind::toast);
  scheduler_.advance(2.0);
  EXPECT_EQ(kind(), Kind::idle);
  EXPECT_EQ(count("duck"), 2);
  EXPECT_EQ(count("restore"), 2);
}

TEST_F(SessionMachineTest, TheStartingDisplayAppearsOnlyAfterItsDelay) {
  build();
  holdStart_ = true;
  machine_->hotkeyPressed();
  // At 0.1 s nothing may show yet, and by 0.25 s the spinner must be there. The held start keeps
  // the launch from ending before that.
  scheduler_.advance(0.1);
  EXPECT_EQ(machine_->hudState(), std::nullopt);
  scheduler_.advance(0.15);
  ASSERT_TRUE(hud_);
  EXPECT_EQ(hud_->text, "Starting\u2026");
  EXPECT_EQ(hud_->indicator, HUDViewState::Indicator::spinner);
}

TEST(SessionTimingTest, LevelTicksPerPollFollowTheTwoTicks) {
  struct Case {
    double captureTick;
    double levelTick;
    std::int64_t ticks;
  };
  const Case cases[] = {
      {1.0, 1.0 / 15, 15},
      {1.0, 0.25, 4},
      {1.0, 2.0, 1},
      {1.0, 0.001, 60},
      {0.01, 0.001, 1},
      {0, 0.1, 10},
      {NAN, 0.5, 2},
      {1.0, 0, 1},
      {1.0, -1, 1},
      {1.0, INFINITY, 1},
      {1e300, 1.0, std::numeric_limits<std::int64_t>::max()},
  };
  for (const Case& c : cases) {
    Machine::Timing timing = Machine::Timing::quickNote();
    timing.captureTick = c.captureTick;
    timing.levelTick = c.levelTick;
    EXPECT_EQ(timing.levelTicksPerCapturePoll(), c.ticks) << c.captureTick << " " << c.levelTick;
  }
}

TEST(SessionTimingTest, ThePresetsDifferOnlyInTheirTailGraces) {
  const Machine::Timing& note = Machine::Timing::quickNote();
  const Machine::Timing& dictation = Machine::Timing::dictation();
  EXPECT_EQ(note.stopTailGrace, 1.0);
  // Without a value of its own, a toggle stop uses `stopTailGrace`, so a quick note keeps the same
  // 1.0 s in both modes.
  EXPECT_EQ(note.toggleStopTailGrace, std::nullopt);
  EXPECT_EQ(dictation.stopTailGrace, 0.3);
  EXPECT_EQ(dictation.toggleStopTailGrace, 1.0);
  // Once the two graces are made equal, the presets must compare equal. A field changed in just
  // one preset fails here, even one added later, as long as the comparison covers it.
  Machine::Timing same = dictation;
  same.stopTailGrace = note.stopTailGrace;
  same.toggleStopTailGrace = note.toggleStopTailGrace;
  EXPECT_EQ(same, note);
  // 20 s until the finish is cancelled plus 8 s for it to give in: the total that the quit tests
  // above step through.
  EXPECT_EQ(note.quitGrace + note.quitCancelReserve, 28);
}

}  // namespace
}  // namespace klovi::voice
