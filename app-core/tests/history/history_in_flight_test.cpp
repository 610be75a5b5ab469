// In-flight rows laid over the ledger rows: running runs by time, finishing
// runs until their ledger line is read, held deliveries with their labels,
// the names and actions of such rows. The last test reads everything from
// a real state folder: the usage ledger, the pipeline's status files and
// the run files that mark a note as still being delivered.
#include "klovi/app/history/history_in_flight.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "klovi/app/env/user_defaults.h"
#include "klovi/app/recording/recordings_activity_model.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using library::HistorySource;
using library::PipelineInflightRun;
using library::RecordingRow;
using Availability = HistoryInFlight::Availability;

// Finished rows get fixed facts, so a check of 120 words against 0 is enough to tell whether a
// merged row came from the ledger or from a run.
HistoryEntry ledger(const std::string& id, double ts,
                    std::optional<std::string> target = std::nullopt) {
  RecordingRow row;
  row.id = id;
  row.ts = ts;
  row.durationSec = 61;
  row.words = 120;
  row.target = std::move(target);
  return HistoryEntry(std::move(row));
}

// `startedAt` is 5 seconds past `recordedAt`, so a row built from the wrong time would show a
// different `ts`. The pid is not 0, which lets a test see when the merge clears it.
PipelineInflightRun run(const std::string& marker, double recordedAt,
                        std::string phase = "transcribing") {
  PipelineInflightRun r;
  r.marker = marker;
  r.pid = 42;
  r.phase = std::move(phase);
  r.startedAt = recordedAt + 5;
  r.recordedAt = recordedAt;
  return r;
}

// Most tests compare whole id lists, which checks order, duplicates and missing rows at once.
// Where a test indexes into the result afterwards, asserting this list first also proves the size.
std::vector<std::string> ids(const std::vector<HistoryEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id());
  return out;
}

// Shortens the calls and gives the last two arguments defaults. It does not pass on the set of
// stopped ids, so a test that needs that set must call `HistoryInFlight::merge` directly.
std::vector<HistoryEntry> merge(const std::vector<HistoryEntry>& entries,
                                const std::vector<PipelineInflightRun>& live,
                                const std::vector<PipelineInflightRun>& finishing,
                                const std::unordered_set<std::string>& delivering = {},
                                const std::map<std::string, DeliveryHold>& holds = {}) {
  return HistoryInFlight::merge(entries, live, finishing, delivering, holds);
}

TEST(HistoryInFlightTest, ARunBecomesARowWithItsProgressAndNoFinishedFacts) {
  PipelineInflightRun r = run("IMPORT_1700000100_7", 1700000100, "summarizing");
  r.percent = 80;
  r.stage = "summarizing";
  // Moved 899 seconds past the recording time, so the `ts` check below cannot pass with the start
  // time.
  r.startedAt = 1700000999;
  r.audio = "/state/audio/a.m4a";
  r.target = "/vault/a.md";
  r.source = HistorySource::importAudio;
  r.input = "/tmp/calls/a.m4a";

  const HistoryEntry e = HistoryInFlight::entry(r);
  EXPECT_EQ(e.id(), "IMPORT_1700000100_7");
  EXPECT_EQ(e.row.ts, 1700000100);  // the recording's time, not the run's start
  EXPECT_EQ(e.row.durationSec, 0);
  EXPECT_EQ(e.row.words, 0);
  EXPECT_FALSE(e.row.hasSpeakers);
  EXPECT_EQ(e.row.runStatus, library::HistoryRunStatus::ok);
  EXPECT_EQ(e.row.summaryStatus, library::HistorySummaryStatus::skipped);
  EXPECT_EQ(e.row.target, "/vault/a.md");
  EXPECT_EQ(e.row.audio, "/state/audio/a.m4a");
  EXPECT_EQ(e.row.source, HistorySource::importAudio);
  EXPECT_EQ(e.row.structured, std::nullopt);
  EXPECT_EQ(e.row.summaryModel, std::nullopt);
  // The run's process goes with it: its row's menu can stop it.
  EXPECT_EQ(e.progress, HistoryProgress("summarizing", 80, "summarizing", "/tmp/calls/a.m4a",
                                        std::nullopt, r.pid));
  // The percent of 80 is carried in the progress but stays out of the label while summarizing. A
  // transcribing run does show it, as in "Transcribing 40%" in the last test.
  EXPECT_EQ(e.progress->label(), "Summarizing\u2026");
  EXPECT_EQ(e.progress->detail(), std::nullopt);
  EXPECT_FALSE(e.kept);
  EXPECT_TRUE(e.isInFlight());
}

TEST(HistoryInFlightTest, NothingInFlightOrDeliveringLeavesTheLedgerListAsItIs) {
  // Out of time order on purpose: the merge never re-sorts ledger rows.
  const std::vector<HistoryEntry> entries = {ledger("B", 100), ledger("C", 300), ledger("A", 200)};
  // Sorting would give C, A, B here. Whole entries are compared, so a progress added to an
  // untouched row would fail as well.
  EXPECT_EQ(merge(entries, {}, {}), entries);
}

TEST(HistoryInFlightTest, RunningRunsAreInterleavedWithTheLedgerByTime) {
  const std::vector<HistoryEntry> entries = {ledger("L400", 400), ledger("L300", 300),
                                             ledger("L100", 100)};
  // Neither run list needs to arrive sorted: 350, 50, 500 go in, and live and finishing runs come
  // out in one newest-first order. The ledger rows are already newest first, and each run is
  // placed among them.
  const auto merged = merge(entries, {run("R350", 350), run("R050", 50), run("R500", 500)},
                            {run("F300", 300), run("F200", 200)});
  // F300 ties with L300 and comes first; R050 is older than every ledger row.
  EXPECT_EQ(ids(merged), (std::vector<std::string>{"R500", "L400", "R350", "F300", "L300", "F200",
                                                   "L100", "R050"}));
  // The first letter of an id tells its origin here: L rows come from the ledger, the others from
  // runs.
  for (const auto& e : merged) EXPECT_EQ(e.isInFlight(), e.id()[0] != 'L') << e.id();
}

TEST(HistoryInFlightTest, EqualTimesPutTheGreaterIdFirst) {
  const auto merged =
      merge({ledger("L", 100)}, {run("A_1", 100), run("C_1", 100)}, {run("B_1", 100)});
  // Live and finishing runs are ordered together, so B_1 lands between the two live ones. The id
  // rule holds among runs only: "L" is greater than "C_1", yet the ledger row comes last because a
  // run goes ahead of a ledger row of the same time.
  EXPECT_EQ(ids(merged), (std::vector<std::string>{"C_1", "B_1", "A_1", "L"}));
}

TEST(HistoryInFlightTest, ALiveRunReplacesItsLedgerRowAndSitsByItsOwnTime) {
  // A re-processed recording: its old ledger row is at 300, the run at 150.
  const std::vector<HistoryEntry> entries = {ledger("M", 300), ledger("L200", 200),
                                             ledger("L100", 100)};
  const auto merged = merge(entries, {run("M", 150)}, {});
  // The row at 300 is gone and M appears once, at 150, between 200 and 100. Keeping the old
  // position would put it first.
  EXPECT_EQ(ids(merged), (std::vector<std::string>{"L200", "M", "L100"}));
  EXPECT_TRUE(merged[1].isInFlight());
  // The old line's 120 words must not show through while the recording is processed again.
  EXPECT_EQ(merged[1].row.words, 0);
}

TEST(HistoryInFlightTest, AFinishingRunIsShownOnlyUntilItsLedgerLineIsRead) {
  // The reverse of a live run: once the ledger has the id, the finishing run is dropped and the
  // finished facts stay.
  const auto read = merge({ledger("M", 200)}, {}, {run("M", 200, "finishing")});
  ASSERT_EQ(read.size(), 1u);
  EXPECT_FALSE(read[0].isInFlight());
  EXPECT_EQ(read[0].row.words, 120);

  // With no ledger line for M yet, the finishing run keeps the recording in the list. Without it
  // the row would vanish between the end of the run and the reading of its line.
  const auto unread = merge({ledger("L", 100)}, {}, {run("M", 200, "finishing")});
  EXPECT_EQ(ids(unread), (std::vector<std::string>{"M", "L"}));
  EXPECT_EQ(unread[0].progress->phase, "finishing");
}

// A finishing run that a stop ended says so, with no spinner and nothing
// to stop, its imported file kept for its name; a live run is never
// stopped, whatever the set says.
TEST(HistoryInFlightTest, AStoppedFinishingRunSaysStopped) {
  PipelineInflightRun imported = run("IMPORT_200_1", 200);
  imported.input = "/in/Team sync.vtt";
  // Both ids are in the stopped set, but only the one from the finishing list may change. LIVE
  // keeps its ordinary label.
  const auto merged =
      HistoryInFlight::merge({}, {run("LIVE", 300)}, {imported}, {}, {}, {"IMPORT_200_1", "LIVE"});
  ASSERT_EQ(ids(merged), (std::vector<std::string>{"LIVE", "IMPORT_200_1"}));
  EXPECT_EQ(merged[0].progress->label(), "Transcribing\u2026");
  const HistoryProgress& stopped = *merged[1].progress;
  EXPECT_EQ(stopped.label(), "Stopped");
  EXPECT_FALSE(stopped.showsSpinner());
  // The run came in with pid 42. The merge clears it, so the row no longer points at a process.
  EXPECT_EQ(stopped.pid, 0);
  EXPECT_EQ(HistoryInFlight::displayName(merged[1], std::nullopt), "Team sync");
}

TEST(HistoryInFlightTest, EachRunIdOccursOnceTheLiveRunWinning) {
  const auto merged =
      merge({}, {run("M", 200, "summarizing"), run("M", 250, "queued")},
            {run("M", 300, "finishing"), run("N", 100, "finishing"), run("N", 400, "queued")});
  ASSERT_EQ(ids(merged), (std::vector<std::string>{"M", "N"}));
  // Within one list the first entry wins, not the newest: M at 200 beats M at 250. The live list
  // goes before the finishing one, so M at 300 is dropped too. N follows the same rule: 100 beats
  // the later 400, which would otherwise have put N on top.
  EXPECT_EQ(merged[0].progress->phase, "summarizing");
  EXPECT_EQ(merged[0].row.ts, 200);
  EXPECT_EQ(merged[1].progress->phase, "finishing");
}

TEST(HistoryInFlightTest, DeliveringLedgerRowsShowTheDeliveryOrItsHold) {
  const std::vector<HistoryEntry> entries = {ledger("HELD", 300, "/v/held.md"),
                                             ledger("PLAIN", 200), ledger("OTHER", 100)};
  // A hold only changes the label of a row that is being delivered. The second one matches neither
  // the delivering set nor a ledger row, and must not add a row or mark one.
  const std::map<std::string, DeliveryHold> holds = {
      {"HELD", {DeliveryHold::Kind::paused, 3}},
      {"OTHER_NOT_DELIVERING", {DeliveryHold::Kind::appleNotesAccess, 0}}};
  const std::unordered_set<std::string> delivering = {"HELD", "PLAIN"};

  // Both roads: the shortcut with nothing running, and the full merge.
  for (const bool withRun : {false, true}) {
    std::vector<PipelineInflightRun> live;
    if (withRun) live.push_back(run("R", 250));
    const auto merged = merge(entries, live, {}, delivering, holds);
    const std::vector<std::string> expected =
        withRun ? std::vector<std::string>{"HELD", "R", "PLAIN", "OTHER"}
                : std::vector<std::string>{"HELD", "PLAIN", "OTHER"};
    ASSERT_EQ(ids(merged), expected);
    const HistoryEntry& held = merged[0];
    // R at 250 falls between HELD at 300 and PLAIN at 200, which moves PLAIN from index 1 to 2.
    const HistoryEntry& plain = merged[withRun ? 2 : 1];
    // Delivery is laid over the row as progress only. The ledger facts, target included, stay as
    // they were.
    EXPECT_EQ(held.row, entries[0].row);
    EXPECT_EQ(held.progress->label(), "Paused after 3 attempts");
    EXPECT_FALSE(held.progress->showsSpinner());
    EXPECT_EQ(plain.progress->label(), "Delivering to Apple Notes\u2026");
    EXPECT_TRUE(plain.progress->showsSpinner());
    EXPECT_FALSE(merged.back().isInFlight());
    if (withRun) {
      EXPECT_FALSE(merged[1].progress->isDelivering);  // runs are never marked
    }
  }
}

TEST(HistoryInFlightTest, RunsNamedInTheDeliveringSetAreNotMarked) {
  // The id R is in the live list, the delivering set and the holds at once. The run's own phase
  // wins, since only ledger rows take a delivery mark.
  const auto merged =
      merge({}, {run("R", 100)}, {}, {"R"}, {{"R", {DeliveryHold::Kind::paused, 2}}});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_FALSE(merged[0].progress->isDelivering);
  EXPECT_EQ(merged[0].progress->phase, "transcribing");
}

TEST(HistoryInFlightTest, DisplayNames) {
  HistoryEntry import = HistoryInFlight::entry(run("IMPORT_1_1", 100));
  import.progress->input = "/tmp/calls/Team sync.vtt";

  // Both an audio path and an input are set, to show that the audio names the row first. Only the
  // folder and the extension are cut off, so the date stays in the name.
  HistoryEntry audioRun = HistoryInFlight::entry(run("TRANSCRIPT_PENDING_1_1", 100));
  audioRun.row.audio = "/state/audio/2024-05-01 Standup.m4a";
  audioRun.progress->input = "/tmp/ignored.vtt";

  // An empty audio path counts as none, and the name falls through to the input file.
  HistoryEntry emptyAudio = import;
  emptyAudio.row.audio = "";

  HistoryEntry withTarget = import;
  withTarget.row.target = "/vault/Meetings/Weekly.md";

  HistoryEntry nothing = HistoryInFlight::entry(run("TRANSCRIPT_PENDING_2_1", 100));

  // Has a target and is also given a title below, yet kept audio shows its fixed name before
  // either is looked at.
  HistoryEntry kept = ledger("kept-x", 100, "/vault/a.md");
  kept.kept = KeptQuickNoteAudio::Item("/tmp/x", "/tmp/x/a.m4a", 100, "why", std::nullopt);

  // Holds pointers to the entries above, which must therefore outlive the `cases` array.
  struct Case {
    const HistoryEntry* entry;
    std::optional<std::string> title;
    std::string name;
  };
  const Case cases[] = {
      {&import, std::nullopt, "Team sync"},
      {&import, "", "Team sync"},
      {&import, "Title", "Title"},
      {&audioRun, std::nullopt, "2024-05-01 Standup"},
      {&emptyAudio, std::nullopt, "Team sync"},
      {&withTarget, std::nullopt, "Weekly"},
      {&nothing, std::nullopt, "(no note)"},
      {&kept, "Title", "Quick note audio, not saved"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HistoryInFlight::displayName(*c.entry, c.title), c.name) << c.name;

  // A finished row without target names its note by its title only.
  HistoryEntry finished = ledger("L", 100);
  // The audio file names a row only while it is in flight. Here it is set and still ignored.
  finished.row.audio = "/state/audio/x.m4a";
  EXPECT_EQ(HistoryInFlight::displayName(finished, std::nullopt), "(no note)");
}

TEST(HistoryInFlightTest, InFlightRowsOfferNoShareNoDeleteNoFollowUps) {
  HistoryEntry import = HistoryInFlight::entry(run("IMPORT_1_1", 100));
  import.row.source = HistorySource::importAudio;
  HistoryEntry recording = HistoryInFlight::entry(run("TRANSCRIPT_PENDING_1_1", 100));
  const HistoryEntry finished = ledger("L", 100);
  HistoryEntry finishedImport = finished;
  finishedImport.row.source = HistorySource::importText;
  // Made through the merge so that the row gets its delivery progress the real way. The element is
  // copied because the returned vector is gone at the end of the statement; a reference would
  // dangle.
  const HistoryEntry delivering = merge({finished}, {}, {}, {"L"})[0];

  EXPECT_EQ(HistoryInFlight::availability(import), (Availability{false, false, false, false}));
  // The second flag follows the source, not the progress: true for a recording whether running,
  // delivering or finished, false for both imports. The other three are false for every in-flight
  // row here, and a finished import lacks the third as well.
  EXPECT_EQ(HistoryInFlight::availability(recording), (Availability{false, true, false, false}));
  EXPECT_EQ(HistoryInFlight::availability(finished), (Availability{true, true, true, true}));
  EXPECT_EQ(HistoryInFlight::availability(finishedImport),
            (Availability{true, false, false, true}));
  EXPECT_TRUE(delivering.isInFlight());
  EXPECT_EQ(HistoryInFlight::availability(delivering), (Availability{false, true, false, false}));
}

// A recording's ledger line as the engine composes it.
std::string usageLine(long long ts, const std::string& marker) {
  // The time is an integer so that `std::to_string` writes plain digits. Each line ends in a
  // newline, which lets the test join them. The marker goes into the JSON unescaped, so it must
  // not contain quotes or backslashes.
  return "{\"ts\":" + std::to_string(ts) +
         ",\"dur_sec\":61.5,\"words\":120,\"words_me\":70,\"words_others\":50,"
         "\"talk_sec_me\":30.0,\"talk_sec_others\":25.5,\"segments\":9,\"has_speakers\":true,"
         "\"status\":\"ok\",\"summary\":\"ok\",\"target\":\"/vault/" +
         marker + ".md\",\"marker\":\"" + marker + "\"}\n";
}

TEST(HistoryInFlightTest, ARealStateFolderShowsRunsAndHeldDeliveriesAmongTheLedgerRows) {
  klovi::testing::TempDir dir;
  const std::string state = dir / "state";
  std::filesystem::create_directories(state + "/inflight");
  std::filesystem::create_directories(state + "/runs");
  // The number inside each marker is the recording's time. The status files below carry no time of
  // their own, and the expected order follows these numbers: 450, 400, 300, 200, 100.
  const std::string older = "TRANSCRIPT_PENDING_1700000100_1";
  const std::string delivered = "TRANSCRIPT_PENDING_1700000300_2";
  const std::string rerun = "TRANSCRIPT_PENDING_1700000200_3";  // its old line is at 500
  const std::string running = "TRANSCRIPT_PENDING_1700000400_4";
  const std::string import = "IMPORT_1700000450_5";
  // The junk line sits between good ones to show that the reader skips it and reads on. The file
  // is oldest first, while the merged list is newest first.
  klovi::testing::writeFile(state + "/usage.jsonl",
                            usageLine(1700000100, older) + "not a ledger line\n" +
                                usageLine(1700000300, delivered) + usageLine(1700000500, rerun));
  klovi::testing::writeFile(state + "/inflight/" + running + ".status",
                            "pid=11\nphase=transcribing\npct=40\nstage=transcribing\n"
                            "audio=/state/audio/Standup.m4a\n");
  klovi::testing::writeFile(
      state + "/inflight/" + import + ".status",
      "pid=12\nphase=queued\nsource=import\ninput=/tmp/calls/Team sync.vtt\n");
  klovi::testing::writeFile(state + "/inflight/" + rerun + ".status",
                            "pid=13\nphase=summarizing\nstage=summarizing\n");
  // Without a pid the file yields no run. At 460 its row would have been the first in the list.
  klovi::testing::writeFile(state + "/inflight/IMPORT_1700000460_6.status",
                            "garbage without pid\n");
  // The note of `delivered` is still on its way to Apple Notes.
  klovi::testing::writeFile(state + "/runs/" + delivered + ".json",
                            R"({"status":"queued","finished_at":1700000310})");

  platform::FileSystem& fs = platform::FileSystem::posix();
  platform::SeededRandom random{3};
  UserDefaults defaults{fs, dir / "defaults.json"};
  // Stands in for the system's process table, so the pids in the status files count as running
  // whatever runs on the test machine. The model's callback refers to this set, so it must live as
  // long as the model.
  const std::set<std::int32_t> alive = {11, 12, 13};
  RecordingsActivityModel activity(
      state, fs, random, defaults, RecordingsActivityModel::kWatermarkKey,
      [] { return 1700000600.0; }, [&](std::int32_t pid) { return alive.contains(pid); });
  // Uses the same id as the run file above: the run file marks the note as on its way, the hold
  // turns its label into "Paused after 3 attempts".
  activity.setHolds({{delivered, {DeliveryHold::Kind::paused, 3}}});
  // Must come after all files are written, since this is where the model reads the folder.
  activity.refresh(true);
  const RecordingsActivitySnapshot& snapshot = activity.snapshot();

  // Points at the same state folder as the activity model, so ledger rows and runs describe the
  // same recordings.
  const AppEnvironment env(dir / "share", state, dir / "home");
  const auto merged = HistoryInFlight::merge(
      HistoryLedgerReader(fs, env).load(), snapshot.live, snapshot.finishing,
      {snapshot.delivering.begin(), snapshot.delivering.end()}, snapshot.holds);

  ASSERT_EQ(ids(merged), (std::vector<std::string>{import, running, delivered, rerun, older}));
  EXPECT_EQ(HistoryInFlight::displayName(merged[0], std::nullopt), "Team sync");
  EXPECT_EQ(merged[0].progress->label(), "Queued");
  EXPECT_EQ(HistoryInFlight::displayName(merged[1], std::nullopt), "Standup");
  EXPECT_EQ(merged[1].progress->label(), "Transcribing 40%");
  EXPECT_EQ(merged[2].progress->label(), "Paused after 3 attempts");
  // A delivery keeps the ledger's word count, whereas the re-run below replaces its line and shows
  // 0.
  EXPECT_EQ(merged[2].row.words, 120);
  EXPECT_EQ(merged[3].progress->label(), "Summarizing\u2026");  // the re-run, by its run's time
  EXPECT_EQ(merged[3].row.words, 0);
  EXPECT_FALSE(merged[4].isInFlight());
}

}  // namespace
}  // namespace klovi::app
