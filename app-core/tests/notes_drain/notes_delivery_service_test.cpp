/*
 * Runs NotesDeliveryService against a scripted driver, a manual clock and a real receipts journal
 * in a temporary directory. The service learns of work from lines added to the journal, from a
 * user's retry or from a grant of access; it then sweeps the driver's chains, makes the attempts
 * that are due and keeps its counts in a cadence file. Tests steer it through the driver's answers
 * and the consent code, and judge it by the numbers of sweeps and attempts, the notices and the
 * time of the next sweep. The work runs on the service's own queue, so a test calls waitForQueue()
 * before it reads any of these.
 */
#include "klovi/app/notes_drain/notes_delivery_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "klovi/app/notes_drain/notes_drain_notifier.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

using delivery::ConnectorType;
using N = NotesDrainNotice;
using klovi::testing::readFile;
using klovi::testing::writeFile;

// The manual clock starts here and moves only when a test advances it, so the times of the next
// sweep can be compared exactly, as kStart plus a number of seconds.
constexpr std::int64_t kStart = 1'765'965'600;
const std::string kMarker = "TRANSCRIPT_PENDING_1765965600_7";

// The test's driver: its chains and answers are scripted; chain() reads the
// real receipts journal first, as a router-backed driver must, so a journal
// it cannot act on is reported the way the real one reports it.
class ScriptedDriver : public NotesDrainDriver {
 public:
  // The path must be that of the journal the service watches, so that both see the same lines.
  explicit ScriptedDriver(std::string receiptsPath) : receiptsPath_(std::move(receiptsPath)) {}

  // One call is one sweep. The sweep is counted and announced before the wait, so waitForSweeps()
  // returns while the sweep is still held in here.
  [[nodiscard]] Result<std::vector<NotesDrainCandidate>> candidates() override {
    std::unique_lock lock(mu_);
    ++sweeps_;
    cv_.notify_all();
    // The wait gives up mu_, so the test can go on scripting the driver while a sweep is held.
    cv_.wait(lock, [&] { return !held_; });
    return chains_;
  }
  [[nodiscard]] Result<std::optional<NotesDrainCandidate>> chain(
      const std::string& artifactId, const std::string& profileId) override {
    // Opened anew at each call, so a line that another process has just added is seen. mu_ is
    // taken only after the file has been read.
    delivery::ReceiptStore store(receiptsPath_, platform::FileSystem::posix());
    auto receipts = store.loadForMutation();
    // The store's own words are passed on, and they end up in the notice that tells the user why a
    // retry failed.
    if (!receipts) return std::unexpected(NotesDrainDriverError{receipts.error().message});
    std::lock_guard lock(mu_);
    for (const auto& c : chains_) {
      if (c.artifactId == artifactId && c.profileId == profileId) return c;
    }
    // No value is not an error: it says that the chain is no longer waiting for a delivery.
    return std::nullopt;
  }
  NotesDrainAttempt attempt(const NotesDrainCandidate& c) override { return answer(c, false); }
  // Takes its answer from the same queue as attempt(); the difference is only in the counting.
  // This is how a test sees that the service chose to make a new note.
  NotesDrainAttempt attemptAsCreate(const NotesDrainCandidate& c) override {
    return answer(c, true);
  }

  [[nodiscard]] Result<std::vector<std::string>> interruptedAwaitingRecovery() override {
    std::lock_guard lock(mu_);
    return waiting_;
  }
  [[nodiscard]] Result<NotesDrainRecovery> recoverInterrupted() override {
    std::lock_guard lock(mu_);
    // Counts the calls, which is how the tests see whether a sweep reconciled or held back.
    ++reconciles_;
    return recovery_;
  }
  NotesDrainReadiness connectorReadiness(const NotesDrainCandidate& c) override {
    // Apple Notes is ready as far as the driver is concerned, because its access is asked about at
    // the service's gate. The scripted readiness is for the other connectors.
    if (c.connector == ConnectorType::appleNotes) return NotesDrainReadiness::ready();
    std::lock_guard lock(mu_);
    return readiness_;
  }
  bool announcesNotices(ConnectorType) override { return true; }

  // Both values stay as they are until the next call; unlike scripted attempts they aren't used up
  // by being read.
  void setWaiting(Result<std::vector<std::string>> waiting, Result<NotesDrainRecovery> recovery) {
    std::lock_guard lock(mu_);
    waiting_ = std::move(waiting);
    recovery_ = std::move(recovery);
  }
  void setReadiness(NotesDrainReadiness readiness) {
    std::lock_guard lock(mu_);
    readiness_ = readiness;
  }
  int reconciles() {
    std::lock_guard lock(mu_);
    return reconciles_;
  }
  int createAttempts() {
    std::lock_guard lock(mu_);
    return createAttempts_;
  }

  // The list stays until it is set again. A delivered answer doesn't take its chain off it, so a
  // later sweep is offered the same chain.
  void setChains(std::vector<NotesDrainCandidate> chains) {
    std::lock_guard lock(mu_);
    chains_ = std::move(chains);
  }
  // Answers are handed out in the order they were scripted, one for each attempt, and after them
  // comes the fallback.
  void script(NotesDrainAttempt attempt) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(attempt));
  }
  void setFallback(NotesDrainAttempt attempt) {
    std::lock_guard lock(mu_);
    fallback_ = std::move(attempt);
  }
  // While held, the next sweep waits inside candidates().
  void hold(bool held) {
    std::lock_guard lock(mu_);
    held_ = held;
    // Wakes the sweep that is waiting in candidates(); without it a release would go unnoticed.
    cv_.notify_all();
  }
  bool waitForSweeps(int n) {
    std::unique_lock lock(mu_);
    // Waits for at least n, since sweeps may already have passed that number. After 20 seconds it
    // gives up and returns false.
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return sweeps_ >= n; });
  }
  int sweeps() {
    std::lock_guard lock(mu_);
    return sweeps_;
  }
  int attempts() {
    std::lock_guard lock(mu_);
    return attempts_;
  }

 private:
  NotesDrainAttempt answer(const NotesDrainCandidate&, bool asCreate) {
    std::lock_guard lock(mu_);
    // Counts both kinds of attempt, so createAttempts_ is a part of this number and not an
    // addition to it.
    ++attempts_;
    if (asCreate) ++createAttempts_;
    if (answers_.empty()) return fallback_;
    auto next = answers_.front();
    answers_.pop_front();
    return next;
  }

  std::string receiptsPath_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<NotesDrainCandidate> chains_;
  std::deque<NotesDrainAttempt> answers_;
  // A test that scripts nothing gets failures that may be tried again. "busy" is the reason that
  // later shows up in the notice about a paused chain.
  NotesDrainAttempt fallback_ = {NotesDrainAttemptOutcome::retryableFailure("busy"), "R-x"};
  Result<std::vector<std::string>> waiting_ = std::vector<std::string>{};
  Result<NotesDrainRecovery> recovery_ = NotesDrainRecovery{};
  NotesDrainReadiness readiness_ = NotesDrainReadiness::ready();
  int reconciles_ = 0;
  int createAttempts_ = 0;
  bool held_ = false;
  int sweeps_ = 0;
  int attempts_ = 0;
};

// Holds everything the service is given pointers to, plus the files that it and the klovi command
// share.
class NotesDeliveryServiceTest : public ::testing::Test {
 protected:
  NotesDeliveryServiceTest() {
    // The journal lives in this directory, and tests append to it directly, which would not create
    // a missing directory.
    std::filesystem::create_directories(state_ + "/delivery");
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::create_directories(dir_ / "bin");
    // The profile is also the default for meetings, so a meeting handed to `klovi deliver` without
    // a destination goes to Apple Notes. Its id, "notes", is the one that notesChain() uses.
    writeFile(
        destinations_,
        R"({"v":1,"profiles":[{"profile_id":"notes","connector":"apple_notes",)"
        R"("config":{"account_id":"acc1","folder_id":"f1"}}],"defaults":{"meeting":"notes"}})");
    // Stands in for klovi-recorder's --notify: one line per notification.
    writeFile(recorder_,
              "#!/bin/sh\nshift\nprintf '%s|%s\\n' \"$1\" \"$2\" >> \"$OUT\"\n"
              "printf x >> \"$OUT.count\"\n");
    ::chmod(recorder_.c_str(), 0755);
  }
  // Ends the service first, while the driver, the clock and the list of notices it uses are still
  // there.
  ~NotesDeliveryServiceTest() override { service_.reset(); }

  // The environment for child processes. It has the same state directory as the service, so what
  // the command writes lands in the watched journal.
  std::vector<std::string> env() const {
    return {"HOME=" + std::string(dir_ / "home"), "KLOVI_STATE_DIR=" + state_,
            "TMPDIR=" + std::string(dir_.path()), "KLOVI_DESTINATIONS_FILE=" + destinations_};
  }

  // The engine's hand-off: a real `klovi deliver` of a stored artifact to
  // Apple Notes, which only the application can reach.
  void handOff(const std::string& marker) {
    auto made =
        klovi::testing::runProcess({KLOVI_CLI_BINARY, "artifact", "create", "--id=" + marker,
                                    "--kind=meeting", "--markdown", "-", "--title=Standup"},
                                   "# Standup\n", env());
    // Without the stored artifact there is nothing to deliver, so the helper stops here.
    ASSERT_EQ(made.status, 0) << made.err;
    auto delivered = klovi::testing::runProcess(
        {KLOVI_CLI_BINARY, "deliver", marker, "--operation=create", "--porcelain"}, "", env());
    // The proof of the hand-off is a journal line that names the artifact; the exit status of the
    // command is not looked at.
    ASSERT_NE(readFile(receipts_).find(marker), std::string::npos) << delivered.err;
  }

  // Only builds the service. Starting it is left to the test, which may first want to hold the
  // driver or set the consent.
  void build(NotesDeliveryService::Notify notify = {}) {
    NotesDeliveryService::Options options;
    options.stateDir = state_;
    options.driver = &driver_;
    // Both questions are answered with the consent code as it is when they are asked, so a test
    // can change it while the service runs. 0 is granted, -1744 not yet asked and -1743 denied.
    options.gate = NotesAutomationGate(NotesAutomationGate::Operations{
        [this](std::string_view) { return consent_.load(); },
        [this](std::string_view) { return consent_.load(); }, [](std::string_view) { return true; },
        [](std::string_view) { return true; }, [](double) {}});
    options.clock = &clock_;
    options.fs = &platform::FileSystem::posix();
    // Without a notify of the test's own, notices are gathered under the lock that notices() takes
    // as well, so they can be read while the service is at work.
    options.notify = notify ? std::move(notify) : [this](const N& notice) {
      std::lock_guard lock(mu_);
      notices_.push_back(notice);
    };
    service_ = std::make_unique<NotesDeliveryService>(std::move(options));
  }
  void startAndSettle() {
    // The start makes a first sweep by itself, so after this call the number of sweeps and
    // attempts already includes that one.
    service_->start();
    service_->waitForQueue();
  }
  std::vector<N> notices() {
    std::lock_guard lock(mu_);
    return notices_;
  }
  NotesDrainCadence cadence() {
    // Reads the file in the state directory, so the checks see what the service has saved and not
    // what it remembers.
    return NotesDrainCadence::forStateDir(platform::FileSystem::posix(), state_);
  }
  static NotesDrainCandidate notesChain(std::string id = kMarker) {
    return {id, "notes", "R-0", false, ConnectorType::appleNotes};
  }

  klovi::testing::TempDir dir_;
  // The paths below are built from one another and driver_ takes receipts_, so this order of
  // declaration has to be kept.
  std::string state_ = dir_ / "state";
  std::string receipts_ = delivery::DeliveryEnvironment(state_).receiptsPath();
  std::string destinations_ = dir_ / "destinations.json";
  std::string recorder_ = dir_ / "bin/klovi-recorder";
  std::string posted_ = dir_ / "posted";
  platform::ManualClock clock_{platform::fromUnixSeconds(kStart)};
  std::atomic<std::int32_t> consent_{0};
  ScriptedDriver driver_{receipts_};
  std::mutex mu_;
  std::vector<N> notices_;
  std::unique_ptr<NotesDeliveryService> service_;
};

// The first half relies on the file watcher alone and never calls wake(). The second half does
// call it, so that a missing sweep can't be put down to a late watcher.
TEST_F(NotesDeliveryServiceTest, AHandOffFromAnotherProcessSweepsAndItsOwnReceiptsDoNot) {
  build();
  startAndSettle();
  ASSERT_EQ(driver_.sweeps(), 1);
  handOff(kMarker);
  // The watcher reports on the main thread; the fold finds a foreign line.
  ASSERT_TRUE(testing::runUntil([&] { return driver_.sweeps() >= 2; }));

  // A receipt the drain wrote itself wakes nothing.
  service_->noteSelfAuthored("R-own");
  service_->waitForQueue();
  // Counted after the queue has emptied, so a sweep still under way from the hand-off isn't blamed
  // on the line below.
  const int before = driver_.sweeps();
  // The id was announced before its line is written, so the fold already knows it as the service's
  // own. The stream closes at the end of the statement, which puts the whole line in the file
  // before wake().
  std::ofstream(receipts_, std::ios::app) << R"({"receipt_id":"R-own"})"
                                          << "\n";
  service_->wake();
  service_->waitForQueue();
  EXPECT_EQ(driver_.sweeps(), before);
}

// The fold keeps a position in the journal and reads on from it in windows of limited size. The
// steps below build on one another, because each starts from the position the last one left.
TEST_F(NotesDeliveryServiceTest, TheFoldTakesWholeLinesOnlyAndStepsPastAWindowWithoutALineFeed) {
  build();
  startAndSettle();
  int sweeps = driver_.sweeps();
  // Tells whether one wake led to a sweep, and moves the base count on so that the next call is
  // judged by itself.
  auto wakeAndCount = [&] {
    service_->wake();
    service_->waitForQueue();
    const int now = driver_.sweeps();
    const bool swept = now > sweeps;
    sweeps = now;
    return swept;
  };
  // A torn last line is left for later and read whole once it ends.
  std::ofstream(receipts_, std::ios::app) << R"({"receipt_id":"R-1")";
  // The line has no line feed yet. The fold stays in front of it, or it would later see only the
  // closing brace.
  EXPECT_FALSE(wakeAndCount());
  std::ofstream(receipts_, std::ios::app) << "}\n";
  EXPECT_TRUE(wakeAndCount());
  // Nothing was added, so the line just read is not taken for news a second time.
  EXPECT_FALSE(wakeAndCount());

  // A line longer than one read window must not pin the fold: the lines
  // behind it still wake the drain.
  std::ofstream(receipts_, std::ios::app)
      << std::string(NotesDeliveryService::kFoldWindow + 10, 'z') << "\n";
  // The line is ten characters and a line feed longer than the window. The first wake finds a full
  // window without a line feed and steps past it, the second reads the eleven bytes left, and the
  // third finds nothing.
  EXPECT_TRUE(wakeAndCount());
  EXPECT_TRUE(wakeAndCount());  // the rest of that line, up to its line feed
  EXPECT_FALSE(wakeAndCount());
  handOff(kMarker);
  EXPECT_TRUE(wakeAndCount());

  // A ledger replaced by a shorter one is read again from its start.
  writeFile(receipts_, "not json\n");
  // The new file is nine bytes long, far short of the fold's position, and that is how the
  // replacement is noticed. A line needn't be JSON to count as foreign.
  EXPECT_TRUE(wakeAndCount());
}

// Without the cadence the service can't know how many attempts were made or when the next is due,
// so it makes none.
TEST_F(NotesDeliveryServiceTest,
       AnUnreadableCadenceMakesNoAttemptTouchesNothingAndLooksAgainIn300s) {
  // Written before the service is built, so the very first sweep meets it.
  writeFile(state_ + "/notes-drain-cadence.json", "{garbage");
  driver_.setChains({notesChain()});
  build();
  startAndSettle();
  EXPECT_EQ(driver_.attempts(), 0);
  // The file is left exactly as it was; writing a new one over it would lose the counts for good.
  EXPECT_EQ(readFile(state_ + "/notes-drain-cadence.json"), "{garbage");
  EXPECT_EQ(service_->nextSweepAt(), kStart + 300);
}

// Follows one delivery to the places it must leave a mark in: the cadence, the usage log, the
// run's record, the drain's log and the notification.
TEST_F(NotesDeliveryServiceTest,
       ADeliveredChainIsForgottenHealedLoggedAndPostedThroughTheRecorder) {
  // The pipeline left the run queued, and a log the drain may write to.
  writeFile(state_ + "/usage.jsonl", R"({"marker":")" + kMarker +
                                         R"(","status":"queued","target":"Apple Notes","ts":1})"
                                         "\n");
  std::filesystem::create_directories(state_ + "/runs");
  writeFile(state_ + "/runs/" + kMarker + ".json",
            R"({"marker":")" + kMarker +
                R"(","status":"queued","target":"Apple Notes","started_at":1,"finished_at":2})"
                "\n");
  writeFile(state_ + "/transcribe.log", "");
  driver_.setChains({notesChain()});
  // The landing carries the note's id and its store's UUID, as a real delivery reports them.
  driver_.script({NotesDrainAttemptOutcome::delivered(), "R-9", "Standup", false, std::nullopt,
                  NotesLandingRef("x-coredata://0A1B2C3D-0000-4000-8000-00000000ABCD/ICNote/p4",
                                  "0A1B2C3D-0000-4000-8000-00000000ABCD")});
  // The launcher passes OUT to the script that stands in for the recorder, so what would have been
  // a notification ends up in posted_.
  NotesDrainNotifier notifier(
      platform::FileSystem::posix(), recorder_,
      NotesDrainNotifier::launcher({{"OUT", posted_}, {"PATH", "/usr/bin:/bin"}}),
      [] { return false; }, [](const std::string&) { return std::nullopt; });
  build([&](const N& notice) { notifier.post(notice); });
  startAndSettle();

  // The script writes the .count file last. Once that exists, posted_ is complete and can be read.
  ASSERT_TRUE(testing::runUntil([&] { return std::filesystem::exists(posted_ + ".count"); }));
  EXPECT_EQ(readFile(posted_), "Saved to Apple Notes|Standup\n");
  const auto forgotten = cadence().entry(kMarker, "notes");
  ASSERT_TRUE(forgotten.has_value());
  // Two levels: the outer value says that the cadence could be read, and the missing inner one
  // that the chain has no entry in it any more.
  EXPECT_FALSE(forgotten->has_value());
  EXPECT_NE(readFile(state_ + "/usage.jsonl").find(R"("event":"delivery")"), std::string::npos);
  // The run was written as queued above, so this status was put there by the drain.
  EXPECT_NE(readFile(state_ + "/runs/" + kMarker + ".json").find(R"("status":"ok")"),
            std::string::npos);
  EXPECT_NE(readFile(state_ + "/transcribe.log").find("[notes-drain] delivered"),
            std::string::npos);
}

// A retry that is asked for twice before it has run is one retry; once it has run, asking again
// counts as a new one.
TEST_F(NotesDeliveryServiceTest, RetriesAskedForBeforeTheFirstRunsMakeOneAttempt) {
  driver_.setChains({notesChain()});
  driver_.setFallback({NotesDrainAttemptOutcome::retryableFailure("busy"), "R-1"});
  build();
  // Set before the start, so the first sweep is sure to stop in the driver and both retries queue
  // up behind it.
  driver_.hold(true);
  service_->start();
  ASSERT_TRUE(driver_.waitForSweeps(1));  // the first sweep waits in the driver
  service_->retryNow(kMarker, "notes", ConnectorType::appleNotes);
  service_->retryNow(kMarker, "notes", ConnectorType::appleNotes);
  const int sweepAttempts = 1;
  driver_.hold(false);
  service_->waitForQueue();
  // The held sweep makes one attempt and the two merged retries make one more, two in all. The
  // retry below makes it three.
  EXPECT_EQ(driver_.attempts(), sweepAttempts + 1);
  service_->retryNow(kMarker, "notes", ConnectorType::appleNotes);
  service_->waitForQueue();
  EXPECT_EQ(driver_.attempts(), sweepAttempts + 2);
}

// Nobody is watching when an automatic attempt finds nothing to do, but a user who pressed retry
// is owed an answer. Both reasons come out of the driver's chain().
TEST_F(NotesDeliveryServiceTest, ARetryThatCannotBeMadeSaysWhy) {
  build();
  startAndSettle();
  service_->retryNow("GONE", "notes", ConnectorType::notion);
  service_->waitForQueue();
  // A journal line from a newer build: the outbox cannot be read.
  handOff(kMarker);
  // The version is far above what this build knows, so the store refuses the journal as a whole
  // rather than skip the line.
  std::ofstream(receipts_, std::ios::app)
      << R"({"v":99,"receipt_id":"R-new","artifact_id":")" << kMarker << R"("})"
      << "\n";
  service_->retryNow(kMarker, "notes", ConnectorType::appleNotes);
  service_->waitForQueue();

  const auto got = notices();
  // An ASSERT, because the two notices are read by index below.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(
      got[0],
      (N{N::ManualRetryFailed{"GONE",
                              "This delivery is no longer waiting on Klovi. Open Recordings to see "
                              "where it stands",
                              ConnectorType::notion}}));
  const auto* failed = std::get_if<N::ManualRetryFailed>(&got[1].value);
  ASSERT_NE(failed, nullptr);
  // The service puts its own words in front and the store's message in the brackets, so both parts
  // are checked.
  EXPECT_TRUE(failed->reason.starts_with("The delivery outbox could not be read ("))
      << failed->reason;
  EXPECT_NE(failed->reason.find("newer Klovi"), std::string::npos) << failed->reason;
  // An outbox that can't be read is looked at again after 300 seconds, the same wait as for an
  // unreadable cadence.
  EXPECT_EQ(service_->nextSweepAt(), kStart + 300);
}

// Each attempt fails with the fallback's "busy".
TEST_F(NotesDeliveryServiceTest, EightFailedAttemptsPauseTheChainOnceUntilTheUserRetries) {
  driver_.setChains({notesChain()});
  build();
  startAndSettle();
  // The start has made attempt 1 and the first seven rounds make 2 to 8. The other five rounds
  // sweep as well, but find the chain paused.
  for (int i = 0; i < 12; ++i) {
    // Two hours outlast the wait after any of these failures, so in each round only the pause can
    // hold the chain back.
    clock_.advance(std::chrono::hours(2));
    service_->permissionGranted();  // a sweep
    service_->waitForQueue();
  }
  EXPECT_EQ(driver_.attempts(), 8);
  const auto paused = notices();
  // The pause is told once; the sweeps after it stay silent.
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_EQ(paused[0], (N{N::Paused{kMarker, "busy", ConnectorType::appleNotes}}));

  service_->retryNow(kMarker, "notes", ConnectorType::appleNotes);
  service_->waitForQueue();
  EXPECT_EQ(driver_.attempts(), 9);
  clock_.advance(std::chrono::hours(2));
  service_->permissionGranted();
  service_->waitForQueue();
  // An automatic sweep attempts the chain again, which it had stopped doing before the retry.
  EXPECT_EQ(driver_.attempts(), 10);  // the manual retry re-armed the chain
}

// Without a consent no attempt is made, so nothing is charged to the chains while the user hasn't
// been asked.
TEST_F(NotesDeliveryServiceTest, ConsentNotAskedWaitsWithOneNoticeAndAGrantDrainsAtOnce) {
  // Not yet asked. It is set before the start, so that the first sweep already finds it.
  consent_ = -1744;
  driver_.setChains({notesChain("A1"), notesChain("A2")});
  driver_.setFallback({NotesDrainAttemptOutcome::delivered(), "R-d"});
  build();
  startAndSettle();
  clock_.advance(std::chrono::minutes(10));
  service_->wake();
  // A foreign line makes the service sweep again with the consent unchanged, which must not bring
  // a second notice.
  std::ofstream(receipts_, std::ios::app) << "foreign\n";
  service_->wake();
  service_->waitForQueue();
  EXPECT_EQ(driver_.attempts(), 0);
  // One notice that counts both chains, not one for each.
  EXPECT_EQ(notices(), (std::vector<N>{N{N::AwaitingSetup{2}}}));
  EXPECT_TRUE(cadence().entry("A1", "notes").value()->awaitingSetup);

  // The code changes before the service is told, because the service asks the gate again and
  // doesn't take the call's word for it.
  consent_ = 0;
  service_->permissionGranted();
  service_->waitForQueue();
  // One attempt for each of the two chains, without advancing the clock.
  EXPECT_EQ(driver_.attempts(), 2);
}

// A denied consent, unlike one not yet asked, still lets an attempt through. The refusal then says
// nothing about the note, so it must not bring the chain closer to the pause after eight attempts.
TEST_F(NotesDeliveryServiceTest, ADeniedAttemptGivesItsChargeBackAndParksTheChain) {
  consent_ = -1743;
  driver_.setChains({notesChain()});
  driver_.script({NotesDrainAttemptOutcome::permissionFailure("not allowed"), "R-p"});
  build();
  startAndSettle();
  EXPECT_EQ(driver_.attempts(), 1);
  const auto entry = cadence().entry(kMarker, "notes");
  ASSERT_TRUE(entry && *entry);
  // The attempt was made, as counted above, but its charge has been taken back.
  EXPECT_EQ((*entry)->automaticAttempts, 0);
  // Parked like a chain whose consent was never asked for, so it waits for a grant.
  EXPECT_TRUE((*entry)->awaitingSetup);
  EXPECT_TRUE(notices().empty());
}

TEST_F(NotesDeliveryServiceTest, RetryingAnInterruptedAttemptWithAccessDeniedNamesTheSetting) {
  consent_ = -1743;
  // Reports an attempt that was begun and never closed, on top of what the scripted driver does.
  struct IntentDriver : ScriptedDriver {
    using ScriptedDriver::ScriptedDriver;
    [[nodiscard]] Result<std::optional<NotesDrainOpenIntent>> openIntent(
        const std::string&, const std::string&) override {
      return NotesDrainOpenIntent{"R-open", ConnectorType::appleNotes};
    }
  } driver(receipts_);
  // Put together by hand, since build() would hand over driver_ and not the driver with the open
  // intent.
  NotesDeliveryService::Options options;
  options.stateDir = state_;
  options.driver = &driver;
  options.gate = NotesAutomationGate(NotesAutomationGate::Operations{
      [](std::string_view) { return -1743; }, [](std::string_view) { return -1743; },
      [](std::string_view) { return true; }, [](std::string_view) { return true; }, [](double) {}});
  options.clock = &clock_;
  options.fs = &platform::FileSystem::posix();
  options.notify = [this](const N& notice) {
    std::lock_guard lock(mu_);
    notices_.push_back(notice);
  };
  // Declared after the driver, so it is destroyed before it.
  NotesDeliveryService service(std::move(options));
  service.start();
  service.retryNow(kMarker, "notes", ConnectorType::appleNotes);
  service.waitForQueue();
  // Exactly one notice: the start's own sweep has no chains and says nothing, and the retry gives
  // the reason in words that name the setting.
  EXPECT_EQ(notices(),
            (std::vector<N>{N{N::ManualRetryFailed{
                kMarker,
                "Klovi is not allowed to control Apple Notes \u2014 its access is turned off in "
                "the Notes store on this computer",
                ConnectorType::appleNotes}}}));
}

// Reconciling that leaves an intent open sets a floor of 300 seconds. Inside it the same intents
// aren't tried again, but an id not seen before lifts it.
TEST_F(NotesDeliveryServiceTest, ARecoverLaneHoldsBackWhatItTriedUntilSomethingNewWaits) {
  // Of two interrupted attempts one is closed, with the receipt R-close, and one stays open.
  NotesDrainRecovery partial;
  partial.closed = {{"R-close", "A1", true, std::nullopt}};
  partial.leftOpen = 1;
  driver_.setWaiting(std::vector<std::string>{"I-1", "I-2"}, partial);
  build();
  startAndSettle();
  EXPECT_EQ(driver_.reconciles(), 1);
  // One intent was left open: the floor holds, and wakes the drain itself.
  EXPECT_EQ(service_->nextSweepAt(), kStart + 300);

  // The same intent again, inside the floor: not reconciled again.
  driver_.setWaiting(std::vector<std::string>{"I-2"}, partial);
  // Only 60 of the 300 seconds pass, so time alone would not allow another try.
  clock_.advance(std::chrono::seconds(60));
  service_->permissionGranted();  // empties the Apple Notes floor on purpose
  service_->waitForQueue();
  EXPECT_EQ(driver_.reconciles(), 2);
  // Makes the service sweep with the same intent still waiting. The try just made has set the
  // floor again, so the count stays at 2.
  std::ofstream(receipts_, std::ios::app) << "foreign\n";
  service_->wake();
  service_->waitForQueue();
  EXPECT_EQ(driver_.reconciles(), 2);

  // A new intent makes it reconcile at once; closing all empties the floor.
  driver_.setWaiting(std::vector<std::string>{"I-2", "I-3"}, NotesDrainRecovery{});
  std::ofstream(receipts_, std::ios::app) << "foreign\n";
  service_->wake();
  service_->waitForQueue();
  // I-3 wasn't among those tried, and it is enough to have all that wait reconciled before the
  // floor has run out.
  EXPECT_EQ(driver_.reconciles(), 3);
  // Nothing was left open, so there is nothing to wake up for.
  EXPECT_EQ(service_->nextSweepAt(), std::nullopt);

  // The closure's own receipt line does not wake the drain.
  const int sweeps = driver_.sweeps();
  // This id came back from the first reconcile, which made the service treat it as its own without
  // a call to noteSelfAuthored().
  std::ofstream(receipts_, std::ios::app) << R"({"receipt_id":"R-close"})"
                                          << "\n";
  service_->wake();
  service_->waitForQueue();
  EXPECT_EQ(driver_.sweeps(), sweeps);
}

// The note keeps changing under the drain. Attempts 1 to 3 end in a conflict, and the fourth is
// made as a create, so a note of its own takes the text.
TEST_F(NotesDeliveryServiceTest, ThreeConflictsInARowSwitchTheChainToANewNote) {
  driver_.setChains({notesChain()});
  // The conflicts must come one after another with nothing in between; the fourth answer is for
  // the create.
  for (int i = 0; i < 3; ++i) {
    driver_.script({NotesDrainAttemptOutcome::conflictFailure("changed"), "R-c"});
  }
  driver_.script({NotesDrainAttemptOutcome::delivered(), "R-d", "Standup"});
  build();
  startAndSettle();
  // The start makes the first attempt and these three rounds make the rest, four in all.
  for (int i = 0; i < 3; ++i) {
    clock_.advance(std::chrono::hours(2));
    service_->permissionGranted();
    service_->waitForQueue();
  }
  EXPECT_EQ(driver_.attempts(), 4);
  EXPECT_EQ(driver_.createAttempts(), 1);
  // The conflicts themselves are not told. The user hears once, when the text has landed in a new
  // note.
  EXPECT_EQ(notices(), (std::vector<N>{N{N::DeliveredAsNewNote{kMarker, "Standup", std::nullopt,
                                                               ConnectorType::appleNotes}}}));
}

// Waiting until a given time isn't a failure, so a retry that meets it must not be answered with
// one.
TEST_F(NotesDeliveryServiceTest, ARetryOfANotionChainThatMustWaitSetsTheTimerAndSaysNothing) {
  driver_.setChains({{"N1", "notion", "R-0", false, ConnectorType::notion}});
  // Half an hour ahead. The same time must come back as the next sweep, in place of a wait the
  // service would choose itself.
  driver_.setReadiness(NotesDrainReadiness::waitUntil(platform::fromUnixSeconds(kStart + 1800)));
  consent_ = 12345;  // no Apple Notes question may be asked for it
  build();
  startAndSettle();
  service_->retryNow("N1", "notion", ConnectorType::notion);
  service_->waitForQueue();
  EXPECT_EQ(driver_.attempts(), 0);
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(service_->nextSweepAt(), kStart + 1800);
}

// After stop() each way to set off work is tried, and none may reach the driver.
TEST_F(NotesDeliveryServiceTest, NothingRunsAfterStop) {
  driver_.setChains({notesChain()});
  build();
  startAndSettle();
  const int sweeps = driver_.sweeps();
  const int attempts = driver_.attempts();
  // The failed first attempt has set a timer, so the empty value at the end shows that stop()
  // cleared it.
  EXPECT_TRUE(service_->nextSweepAt().has_value());
  service_->stop();
  service_->retryNow(kMarker, "notes", ConnectorType::appleNotes);
  service_->permissionGranted();
  service_->wake();
  // Must still return after the stop, and gives anything wrongly queued the time to show in the
  // counts.
  service_->waitForQueue();
  EXPECT_EQ(driver_.sweeps(), sweeps);
  EXPECT_EQ(driver_.attempts(), attempts);
  EXPECT_EQ(service_->nextSweepAt(), std::nullopt);
}

}  // namespace
}  // namespace klovi::app
