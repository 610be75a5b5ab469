// The live history store over a real state folder, real ledger watchers and
// the real event loop: usage lines and receipts appended by another
// process, kept capture folders made with ffmpeg, the kept-audio registry.
#include "klovi/app/history/history_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <QThreadPool>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "klovi/app/history/quick_note_kept_audio_log.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/temp_dir.h"
#include "read_gate.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

using namespace std::chrono_literals;
using testing::drainEvents;
using testing::kSignalGuard;
using testing::ReadGate;
using testing::runUntil;

// Shared by the folder name, the recording name and the registry paths; these have to agree for a
// registry note to match the folder on disk.
constexpr const char* kUuid = "6F1C2A9E-3B7D-4E21-9C0A-5D8E7F6A1B2C";

// A recording's ledger line as the engine composes it.
std::string usageLine(long long ts, const std::string& marker) {
  // The target is derived from the marker, so "m1" points at /notes/m1.md. The marker goes in
  // unescaped and must hold no quote or backslash; the newline comes from the shell's printf.
  return "{\"ts\":" + std::to_string(ts) +
         ",\"dur_sec\":61.5,\"words\":120,\"words_me\":70,\"words_others\":50,"
         "\"talk_sec_me\":30.0,\"talk_sec_others\":25.5,\"segments\":9,\"has_speakers\":true,"
         "\"status\":\"ok\",\"summary\":\"ok\",\"target\":\"/notes/" +
         marker + ".md\",\"marker\":\"" + marker + "\"}";
}

// The note path is fixed because the store tests only ask whether a delivery arrived, not where it
// went.
std::string receiptLine(const std::string& artifact) {
  return "{\"v\":2,\"receipt_id\":\"r-" + artifact + "\",\"artifact_id\":\"" + artifact +
         "\",\"profile_id\":\"p1\",\"connector\":\"markdown_folder\",\"connector_version\":1,"
         "\"status\":\"delivered\",\"external_ref\":{\"path\":\"/n.md\"},"
         "\"attempted_at\":1700000100,\"operation\":\"create\",\"attempt\":1}";
}

// Appends each line with a write of its own, from another process.
void appendFromAnotherProcess(const std::string& path, const std::vector<std::string>& lines) {
  // A test may append before the store has made the state folder, and the shell's >> creates a
  // file but not its parent folders.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // With sh -c, the argument after the script becomes $0, so "sh" fills that place and the path
  // lands in $1. After the shift only the lines remain. The >> sits inside the loop, so the file
  // is opened and written once per line, and '%s\n' keeps the JSON from being read as a format.
  QStringList args{"-c",
                   "f=\"$1\"; shift; for l in \"$@\"; do printf '%s\\n' \"$l\" >> \"$f\"; done",
                   "sh", QString::fromStdString(path)};
  for (const auto& line : lines) args << QString::fromStdString(line);
  QProcess sh;
  sh.start("/bin/sh", args);
  // Blocks without a time limit and without running the test's event loop, so store updates are
  // seen only once the test pumps events again. A failed ASSERT here leaves this helper only; the
  // calling test goes on.
  ASSERT_TRUE(sh.waitForFinished(-1));
  ASSERT_EQ(sh.exitCode(), 0);
}

// Wraps the store's three inputs, the ledger read, the kept scan and the watch, in counting
// callables around the real implementations. Tests can then check both the resulting values and
// how much work was done for them.
class HistoryStoreTest : public ::testing::Test {
 protected:
  // The order matters. The gate opens first, so that a read still blocked in it can finish; then
  // the store goes, the pool runs dry and queued events are drained. The reads use this fixture's
  // members, and several of those, the gate among them, are destroyed before the pool.
  ~HistoryStoreTest() override {
    gate.set(true);
    store.reset();
    pool.waitForDone();
    drainEvents();
  }

  // The default delay of an hour keeps the kept-recordings warm-up out of a test, so any kept read
  // seen there has another cause.
  void makeStore(std::chrono::milliseconds keptDelay = 1h) {
    store = std::make_unique<HistoryStore>(
        [this] {
          // Counted before the gate, so ledgerReads tells how many reads have started, even while
          // one is held. The files are read only after the gate opens and may include lines
          // appended during the wait.
          ++ledgerReads;
          gate.pass();
          return HistoryLedgerSnapshot::read(fs, env, [] { return 1'800'000'000.0; });
        },
        [this] {
          ++keptReads;
          return KeptQuickNoteAudio::scan(fs, env.stateDir, tempRoot, registry, std::nullopt);
        },
        [this](std::function<void()> onChange) {
          ++watchStarts;
          // Counting in front of onChange lets a test wait until a file event has reached the
          // store, even when no new read results from it yet.
          return HistoryStore::watchLedgers(env.stateDir, fs, [this, onChange] {
            ++fileEvents;
            onChange();
          });
        },
        registry, keptDelay, &pool);
    // The store is also the context object, so the connection ends with it and a second makeStore
    // starts with a single listener.
    QObject::connect(store.get(), &HistoryStore::changed, store.get(),
                     [this](HistoryStore::Change change) {
                       changes.push_back(change);
                       if (change == HistoryStore::Change::ledger) {
                         // Keeps the row count at the moment of each publication, since
                         // store->ledger() itself shows only the latest snapshot.
                         ledgerSeen.push_back(store->ledger()->entries.size());
                       }
                     });
  }

  // Waits for every read started so far and its delivery.
  void settle() {
    // One round is not enough: handling a delivery can start a follow-up read, which needs another
    // wait and another drain. The gate must be open, because waitForDone has no time limit here
    // and a held read would block it for good.
    for (int round = 0; round < 4; ++round) {
      pool.waitForDone();
      drainEvents();
    }
  }
  int count(HistoryStore::Change change) const {
    return static_cast<int>(std::count(changes.begin(), changes.end(), change));
  }
  // The total counts from the start of the test or the last changes.clear(), not from this call:
  // to wait for one more change after two, pass 3.
  bool waitFor(HistoryStore::Change change, int total) {
    return runUntil([&] { return count(change) >= total; });
  }

  // A capture folder the control kept, with a real recording.
  std::string keptFolder() {
    // Needs ffmpeg on the PATH. It writes a 0.3 second tone as AAC, so the scan meets a real audio
    // file. Call it once per test: with -nostdin, ffmpeg cannot ask about overwriting and fails if
    // the file exists.
    const std::string folder = tempRoot + "/" + internal::quickNoteCaptureFolderName(kUuid);
    std::filesystem::create_directories(folder);
    QProcess ffmpeg;
    ffmpeg.start(
        "ffmpeg",
        {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=duration=0.3", "-c:a", "aac",
         QString::fromStdString(folder + "/" + internal::quickNoteRecordingName(kUuid))});
    EXPECT_TRUE(ffmpeg.waitForFinished(-1));
    EXPECT_EQ(ffmpeg.exitCode(), 0);
    return folder;
  }

  klovi::testing::TempDir dir;
  platform::FileSystem& fs = platform::FileSystem::posix();
  AppEnvironment env{dir / "share/klovi", dir / "state", dir / "home"};
  std::string tempRoot = dir / "tmp";
  // Declared before the store, so the registry outlives it.
  KeptQuickNoteAudio::Registry registry;
  QThreadPool pool;
  // Starts open; a test closes it to hold ledger reads. Kept scans do not pass through it.
  ReadGate gate{true};
  // Atomic because the reads run on pool threads while the test thread polls the counts.
  std::atomic<int> ledgerReads{0};
  std::atomic<int> keptReads{0};
  int watchStarts = 0;
  int fileEvents = 0;
  std::vector<HistoryStore::Change> changes;
  std::vector<std::size_t> ledgerSeen;
  std::unique_ptr<HistoryStore> store;
};

// A delay of 0 ms makes this strict: a warm-up timer started before activation would fire during
// settle() and show up in keptReads.
TEST_F(HistoryStoreTest, AStoreNeverActivatedReadsAndWatchesNothing) {
  makeStore(0ms);
  store->revalidate();
  store->refresh();
  store->refreshLedger();
  registry.note(tempRoot + "/klovi-quicknote-" + kUuid, "r");
  settle();
  EXPECT_EQ(ledgerReads, 0);
  EXPECT_EQ(keptReads, 0);
  EXPECT_EQ(watchStarts, 0);
  EXPECT_FALSE(store->ledger() || store->kept() || store->hasLoaded());
  // Even the folder's creation is left to activation; the watch would otherwise have made it.
  EXPECT_FALSE(std::filesystem::exists(env.stateDir));
  EXPECT_TRUE(changes.empty());
}

TEST_F(HistoryStoreTest, UsageLinesAndReceiptsFromAnotherProcessArriveAsLedgerChanges) {
  std::filesystem::create_directories(env.stateDir);
  ::chmod(env.stateDir.c_str(), 0700);
  makeStore();
  store->activate();
  // Activation reads once by itself. Waiting for that empty snapshot first means the row below
  // must come from a later file event.
  ASSERT_TRUE(waitFor(HistoryStore::Change::ledger, 1));
  EXPECT_TRUE(store->ledger()->entries.empty());
  const auto delivery = std::filesystem::status(env.stateDir + "/delivery");
  EXPECT_EQ(delivery.type(), std::filesystem::file_type::directory) << "made by the watch";
  EXPECT_EQ(static_cast<int>(delivery.permissions()), 0700);

  appendFromAnotherProcess(env.stateDir + "/usage.jsonl", {usageLine(1'700'000'000, "m1")});
  // Waits for the row count rather than for a number of changes, since one append may lead to more
  // than one event and read.
  ASSERT_TRUE(runUntil([&] { return !ledgerSeen.empty() && ledgerSeen.back() == 1; }));
  EXPECT_EQ(store->ledger()->entries.size(), 1u);

  // The journal did not exist when the watch began.
  appendFromAnotherProcess(env.stateDir + "/delivery/receipts.jsonl", {receiptLine("a1")});
  ASSERT_TRUE(runUntil([&] { return !store->ledger()->deliveries.empty(); }));
  settle();
  // Holds because the warm-up is an hour away, so only a file event could have caused a scan.
  EXPECT_EQ(keptReads, 0) << "file events never rescan kept recordings";
  EXPECT_FALSE(store->kept().has_value());
  EXPECT_EQ(count(HistoryStore::Change::kept), 0);
}

TEST_F(HistoryStoreTest, ABurstOfAppendsDuringAReadCostsOneMoreRead) {
  makeStore();
  // Closed before activation, so that the first read is caught before it opens any file.
  gate.set(false);
  store->activate();
  ASSERT_TRUE(runUntil([&] { return ledgerReads == 1; }));
  appendFromAnotherProcess(env.stateDir + "/usage.jsonl",
                           {usageLine(1'700'000'000, "m1"), usageLine(1'700'000'100, "m2"),
                            usageLine(1'700'000'200, "m3")});
  // At least one event must have arrived while the read is held, or the appends would not be
  // tested as a burst during a read.
  ASSERT_TRUE(runUntil([&] { return fileEvents >= 1; }));
  drainEvents();
  gate.set(true);
  ASSERT_TRUE(waitFor(HistoryStore::Change::ledger, 2));
  settle();
  // The held read is the first and the whole burst adds one, however many events the three lines
  // caused. A request during a read is only remembered, and one read after it covers all of them.
  EXPECT_EQ(ledgerReads, 2);
  // Only the last snapshot is checked: the first read opens its files after the gate does and may
  // already see some or all of the lines.
  EXPECT_EQ(ledgerSeen.back(), 3u);
}

TEST_F(HistoryStoreTest, KeptRecordingsArriveAfterTheDelayOrAtOnceWhenAsked) {
  keptFolder();
  // Here the note names the recording file, while other tests name the folder. With this reason
  // the item stays importable.
  registry.note(tempRoot + "/klovi-quicknote-" + kUuid + "/quicknote-" + kUuid + ".m4a",
                "The quick note couldn't be transcribed (exit 3)");
  {
    makeStore(1h);
    store->activate();
    ASSERT_TRUE(waitFor(HistoryStore::Change::ledger, 1));
    settle();
    EXPECT_EQ(keptReads, 0) << "the warm-up waits";
    // The ledger has arrived but the kept list has not, and hasLoaded needs both.
    EXPECT_FALSE(store->hasLoaded());
    // Asks for the kept list at once instead of waiting out the hour.
    store->revalidate();
    ASSERT_TRUE(waitFor(HistoryStore::Change::kept, 1));
    ASSERT_EQ(store->kept()->size(), 1u);
    EXPECT_TRUE(store->kept()->front().isImportable());
    EXPECT_TRUE(store->hasLoaded());
  }
  // Without any call, the warm-up fetches it.
  store.reset();
  changes.clear();
  keptReads = 0;
  makeStore(5ms);
  store->activate();
  ASSERT_TRUE(waitFor(HistoryStore::Change::kept, 1));
  EXPECT_EQ(keptReads, 1);
}

// Of the two notes, only the one given while the store is active may lead to a scan.
TEST_F(HistoryStoreTest, ARegistryNoticeReadsTheKeptListOnlyWhileActive) {
  makeStore(1h);
  store->activate();
  store->activate();  // no second observer, no second watches
  EXPECT_EQ(watchStarts, 1);
  ASSERT_TRUE(waitFor(HistoryStore::Change::ledger, 1));
  const std::string folder = keptFolder();
  // With this reason the item is listed but not importable, although the audio file is the same
  // kind as in the test above.
  registry.note(folder, "nothing heard — audio kept for diagnosis");
  ASSERT_TRUE(waitFor(HistoryStore::Change::kept, 1));
  settle();
  // One notice, one scan: a second observer left by the repeated activate() could have asked for
  // another.
  EXPECT_EQ(keptReads, 1);
  ASSERT_EQ(store->kept()->size(), 1u);
  EXPECT_FALSE(store->kept()->front().isImportable());

  store->deactivate();
  registry.note(folder, "r");
  settle();
  EXPECT_EQ(keptReads, 1);
  EXPECT_EQ(count(HistoryStore::Change::kept), 1);
}

TEST_F(HistoryStoreTest, ADeliveryWhileInactiveIsDroppedAndTheOldValuesStay) {
  appendFromAnotherProcess(env.stateDir + "/usage.jsonl", {usageLine(1'700'000'000, "m1")});
  makeStore(1h);
  store->activate();
  store->revalidate();
  // Both lists have to be in before the baseline is taken, or a late first delivery would look
  // like one that should have been dropped.
  ASSERT_TRUE(runUntil([&] { return store->hasLoaded(); }));
  settle();
  const auto before = changes.size();

  gate.set(false);
  store->refreshLedger();
  // Activation and revalidate account for two reads, so the third is the one requested here. It
  // has started and is held at the gate.
  ASSERT_TRUE(runUntil([&] { return ledgerReads == 3; }));
  store->deactivate();
  // Written while the read is held, so that read would return two rows. The single row still seen
  // below therefore shows that its result was dropped.
  appendFromAnotherProcess(env.stateDir + "/usage.jsonl", {usageLine(1'700'000'100, "m2")});
  gate.set(true);
  settle();
  EXPECT_EQ(changes.size(), before) << "dropped, and no watch left";
  EXPECT_EQ(store->ledger()->entries.size(), 1u);
  EXPECT_TRUE(store->hasLoaded());

  store->activate();
  // Reactivation does not blank the list: the old row stays until the new read replaces it with
  // two.
  EXPECT_EQ(store->ledger()->entries.size(), 1u) << "visible until the new read";
  ASSERT_TRUE(runUntil([&] { return changes.size() > before; }));
  EXPECT_EQ(changes.back(), HistoryStore::Change::ledger);
  EXPECT_EQ(store->ledger()->entries.size(), 2u);
  EXPECT_TRUE(store->hasLoaded());
}

TEST_F(HistoryStoreTest, EveryAcceptedDeliveryIsPublishedAndLateSubscribersMissEarlierOnes) {
  makeStore(1h);
  store->activate();
  ASSERT_TRUE(waitFor(HistoryStore::Change::ledger, 1));
  int late = 0;
  store->refreshLedger();
  ASSERT_TRUE(waitFor(HistoryStore::Change::ledger, 2));
  // Connected after two publications, so late ends at 1: signals are not replayed, and a new
  // subscriber must take the current values from the store itself.
  QObject::connect(store.get(), &HistoryStore::changed, store.get(), [&] { ++late; });
  store->refreshLedger();
  ASSERT_TRUE(waitFor(HistoryStore::Change::ledger, 3));
  EXPECT_EQ(late, 1);
  // All three reads found no rows, yet each was published. Listeners must cope with a change
  // signal whose content is the same as before.
  EXPECT_EQ(ledgerSeen, (std::vector<std::size_t>{0, 0, 0})) << "same snapshot, still published";
}

TEST_F(HistoryStoreTest, ALinkInPlaceOfTheLedgerGivesNoRows) {
  std::filesystem::create_directories(env.stateDir);
  const std::string elsewhere = dir / "elsewhere.jsonl";
  // The line behind the link is valid, so following the link would give one row.
  appendFromAnotherProcess(elsewhere, {usageLine(1'700'000'000, "m1")});
  std::filesystem::create_symlink(elsewhere, env.stateDir + "/usage.jsonl");
  makeStore(1h);
  store->activate();
  ASSERT_TRUE(waitFor(HistoryStore::Change::ledger, 1));
  EXPECT_TRUE(store->ledger()->entries.empty());
}

// Uses the constructor that takes the environment, system and clock instead of the fixture's
// callables, so this covers how the store finds its own folders and readers.
TEST_F(HistoryStoreTest, TheApplicationsStoreReadsTheEnvironmentsFolders) {
  appendFromAnotherProcess(env.stateDir + "/usage.jsonl", {usageLine(1'700'000'000, "m1")});
  // TMPDIR ends in a slash here. The folder itself was not created in this test, so the kept scan
  // must come back as an empty list rather than fail.
  platform::FixedEnvironment system({{"TMPDIR", tempRoot + "/"}}, dir / "home");
  platform::ManualClock clock;
  KeptQuickNoteAudio::Registry appRegistry;
  HistoryStore app(env, fs, system, clock, appRegistry);
  int changes = 0;
  QObject::connect(&app, &HistoryStore::changed, &app, [&] { ++changes; });
  app.activate();
  // Needed because the manual clock does not advance by itself, so the test should not depend on a
  // delayed kept read.
  app.revalidate();
  ASSERT_TRUE(runUntil([&] { return app.hasLoaded(); }));
  EXPECT_EQ(app.ledger()->entries.size(), 1u);
  EXPECT_TRUE(app.kept()->empty());
  app.deactivate();
  // No pool was passed to this store, so the fixture's teardown does not cover it. Work on the
  // global pool has to end before the local registry, clock and environment go out of scope.
  QThreadPool::globalInstance()->waitForDone();
  drainEvents();
}

}  // namespace
}  // namespace klovi::app
