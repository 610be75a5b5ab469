// The history's rows and snapshot over a real state folder: usage lines
// appended by the application's own ledger appender, a receipts journal in
// the router's line form, the drain's cadence file as it writes it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "klovi/app/history/history_entry.h"
#include "klovi/app/imports/usage_ledger_append.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using klovi::testing::writeFile;

// A recording's ledger line as the engine composes it.
std::string usageLine(long long ts, const std::string& marker, const std::string& target) {
  // The marker is what comes back as the row's id, so tests pass names such as MEETING_1 and look
  // for them in id(). Both arguments go in without JSON escaping, so they must hold no quote or
  // backslash. There is no trailing newline: lines go through UsageLedgerAppend or straight into
  // fold().
  return "{\"ts\":" + std::to_string(ts) +
         ",\"dur_sec\":61.5,\"words\":120,\"words_me\":70,\"words_others\":50,\"talk_sec_me\":30.0,"
         "\"talk_sec_others\":25.5,"
         "\"segments\":9,\"has_speakers\":true,\"status\":\"ok\",\"summary\":\"ok\","
         "\"target\":\"" +
         target + "\",\"marker\":\"" + marker + "\"}";
}

// A delivered receipt as the router journals it.
std::string receiptLine(const std::string& artifact, const std::string& notePath) {
  // The snapshot keys its deliveries by artifact_id, so the artifact must equal a usage line's
  // marker when a test wants the two to belong together. No newline is added; callers append it
  // because they write the journal themselves.
  return "{\"v\":2,\"receipt_id\":\"r-" + artifact + "\",\"artifact_id\":\"" + artifact +
         "\",\"profile_id\":\"p1\",\"connector\":\"markdown_folder\",\"connector_version\":1,"
         "\"status\":\"delivered\",\"external_ref\":{\"path\":\"" +
         notePath + "\"},\"attempted_at\":1700000100,\"operation\":\"create\",\"attempt\":1}";
}

// The three arguments are the ones ownership depends on in these tests: 8 attempts both park and
// claim an artifact, awaiting setup with 0 attempts only parks it, and one manual retry with 0
// attempts only claims it. The profile is fixed to "notes", so two entries for one artifact are
// duplicates of the same pair.
std::string cadenceEntry(const std::string& artifact, int attempts, bool awaitingSetup,
                         int manualRetries = 0) {
  return "{\"artifact_id\":\"" + artifact +
         "\",\"profile_id\":\"notes\",\"automatic_attempts\":" + std::to_string(attempts) +
         ",\"next_eligible_at\":0,\"awaiting_setup\":" + (awaitingSetup ? "true" : "false") +
         ",\"manual_retries\":" + std::to_string(manualRetries) +
         ",\"consecutive_conflicts\":0,\"switched_to_create\":false}";
}

// Each test gets its own temporary state folder and reads it through the real POSIX file system,
// so what the tests see depends on actual files, folders and links.
class HistorySnapshotTest : public ::testing::Test {
 protected:
  // The body runs after env_ is built, although env_ is declared further down. Creating delivery
  // also creates the state folder above it, which the tests that place links need, since symlink()
  // makes no parent folders.
  HistorySnapshotTest() { std::filesystem::create_directories(env_.stateDir + "/delivery"); }
  std::string state(const std::string& name) const { return env_.stateDir + "/" + name; }
  // The clock is injected so that foldedAt can be compared exactly with now_. Each call reads the
  // files afresh, which lets a test change a file and read again.
  HistoryLedgerSnapshot read() {
    return HistoryLedgerSnapshot::read(fs_, env_, [this] { return now_; });
  }

  // Must stay ahead of env_: members are built in declaration order, and env_ takes its three
  // paths from this folder.
  klovi::testing::TempDir dir_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  AppEnvironment env_{dir_ / "share/klovi", dir_ / "state", dir_ / "home"};
  double now_ = 1700000500;
};

// Absent files are an ordinary first-run state. For the cadence file this differs from a file that
// exists but is refused, which gives unknown ownership.
TEST_F(HistorySnapshotTest, AnEmptyStateFolderGivesNoRowsAndAReadableEmptyOwnership) {
  const HistoryLedgerSnapshot snapshot = read();
  EXPECT_TRUE(snapshot.entries.empty());
  EXPECT_TRUE(snapshot.deliveries.empty());
  // Equality with an ownership built from zero records shows that an absent cadence file means
  // "nothing parked, nothing claimed" and not "cannot tell".
  EXPECT_EQ(snapshot.drainOwnership,
            NotesDrainOwnership(std::vector<NotesDrainOwnership::CadenceRecord>{}));
  EXPECT_TRUE(snapshot.drainOwnership.readable);
  EXPECT_EQ(snapshot.foldedAt, now_);
}

// One read has to combine three files that fail and succeed separately. The artifacts overlap only
// in part, so a mix-up between usage lines, receipts and cadence entries would show in the ids.
TEST_F(HistorySnapshotTest, RowsReceiptsAndOwnershipComeFromTheirFiles) {
  UsageLedgerAppend::append(fs_, usageLine(1700000000, "MEETING_1", "/notes/a.md"), env_.stateDir);
  // The broken line sits between two good ones on purpose: it must cost only itself, and MEETING_2
  // after it must still be read.
  UsageLedgerAppend::append(fs_, "{not json", env_.stateDir);
  UsageLedgerAppend::append(fs_, usageLine(1700000200, "MEETING_2", "/notes/b.md"), env_.stateDir);
  // Only MEETING_2 has a receipt, so the single delivery expected below also shows that a usage
  // line alone does not count as one.
  writeFile(state("delivery/receipts.jsonl"), receiptLine("MEETING_2", "/notes/b.md") + "\n");
  // MEETING_1 has used 8 automatic attempts, MEETING_3 has none but waits for setup, and MEETING_4
  // has none but one manual retry. MEETING_3 and MEETING_4 have no usage line, so ownership does
  // not depend on the ledger's rows.
  writeFile(state("notes-drain-cadence.json"), "[" + cadenceEntry("MEETING_1", 8, false) + "," +
                                                   cadenceEntry("MEETING_3", 0, true) + "," +
                                                   cadenceEntry("MEETING_4", 0, false, 1) + "]");

  const HistoryLedgerSnapshot snapshot = read();
  ASSERT_EQ(snapshot.entries.size(), 2u);
  EXPECT_EQ(snapshot.entries[0].id(), "MEETING_2");  // newest first
  EXPECT_EQ(snapshot.entries[1].id(), "MEETING_1");
  // Rows folded from the ledger carry neither progress nor a kept recording.
  for (const HistoryEntry& entry : snapshot.entries) {
    EXPECT_FALSE(entry.isInFlight());
    EXPECT_EQ(entry.kept, std::nullopt);
    EXPECT_EQ(entry.id(), entry.row.id);
  }
  ASSERT_EQ(snapshot.deliveries.size(), 1u);
  EXPECT_EQ(snapshot.deliveries.at("MEETING_2").artifactId, "MEETING_2");
  EXPECT_EQ(snapshot.deliveries.at("MEETING_2").path, "/notes/b.md");

  const NotesDrainOwnership& owner = snapshot.drainOwnership;
  EXPECT_TRUE(owner.readable);
  // Two different reasons lead here: MEETING_1 through its 8 attempts, MEETING_3 through
  // awaiting_setup. MEETING_4's manual retry does not park it.
  EXPECT_EQ(owner.parkedArtifacts, (std::set<std::string>{"MEETING_1", "MEETING_3"}));
  // An attempt of either kind claims the artifact: 8 automatic ones for MEETING_1, one manual one
  // for MEETING_4. MEETING_3 was not attempted, so it is parked without being claimed.
  EXPECT_EQ(owner.claimedArtifacts, (std::set<std::string>{"MEETING_1", "MEETING_4"}));
  // Parking is also kept per pair of artifact and profile; "notes" is the profile cadenceEntry
  // writes.
  EXPECT_TRUE(owner.parked.contains({"MEETING_1", "notes"}));
}

// Ownership is all or nothing: one bad entry discards the whole cadence file, unlike the usage
// ledger, where a bad line is skipped. The rows and deliveries must survive each refusal.
TEST_F(HistorySnapshotTest, ARefusedCadenceFileMakesOwnershipUnknownAndNothingElse) {
  UsageLedgerAppend::append(fs_, usageLine(1700000000, "MEETING_1", "/notes/a.md"), env_.stateDir);
  writeFile(state("delivery/receipts.jsonl"), receiptLine("MEETING_1", "/notes/a.md") + "\n");
  const std::string duplicate = cadenceEntry("A", 1, false);
  // In order: not JSON, an empty file, an object where an array is expected, the same artifact and
  // profile twice, a negative attempt count, and an entry without next_eligible_at and the later
  // fields. The empty file matters because an absent one reads as a readable, empty ownership.
  const std::string refused[] = {
      "not json",
      "",
      "{}",
      "[" + duplicate + "," + duplicate + "]",
      "[" + cadenceEntry("A", -1, false) + "]",
      R"([{"artifact_id":"A","profile_id":"p","automatic_attempts":1,"awaiting_setup":false}])",
  };
  for (const std::string& bytes : refused) {
    writeFile(state("notes-drain-cadence.json"), bytes);
    const HistoryLedgerSnapshot snapshot = read();
    // The bytes are streamed into the failure message because the loop would otherwise not tell
    // which case broke.
    EXPECT_EQ(snapshot.drainOwnership, NotesDrainOwnership::unknown()) << bytes;
    EXPECT_EQ(snapshot.entries.size(), 1u) << bytes;
    EXPECT_EQ(snapshot.deliveries.size(), 1u) << bytes;
  }
}

TEST_F(HistorySnapshotTest, ALargeDrainIsStillReadAndAFolderInPlaceOfItsFileIsNot) {
  std::string entries;
  // Attempts cycle through 0 to 8, so the expected answer follows from the index: 8 % 9 = 8 is
  // parked, 1999 % 9 = 1 is claimed, and 1998 % 9 = 0 is neither.
  for (int i = 0; i < 2000; ++i) {
    entries += (i == 0 ? "" : ",") + cadenceEntry("ARTIFACT_" + std::to_string(i), i % 9, false);
  }
  writeFile(state("notes-drain-cadence.json"), "[" + entries + "]");
  // Guards the test's own premise. The file has to pass 64 KiB, or a reader that stopped at that
  // size would go unnoticed.
  ASSERT_GT(std::filesystem::file_size(state("notes-drain-cadence.json")), 65536u);
  const NotesDrainOwnership large = read().drainOwnership;
  EXPECT_TRUE(large.readable);
  EXPECT_TRUE(large.parkedArtifacts.contains("ARTIFACT_8"));
  // The last entry in the file, so finding it shows that the read reached the end.
  EXPECT_TRUE(large.claimedArtifacts.contains("ARTIFACT_1999"));
  EXPECT_FALSE(large.claimedArtifacts.contains("ARTIFACT_1998"));  // 0 attempts

  // The file has to go first, since create_directory cannot put a folder where a regular file
  // stands.
  std::filesystem::remove(state("notes-drain-cadence.json"));
  std::filesystem::create_directory(state("notes-drain-cadence.json"));
  EXPECT_EQ(read().drainOwnership, NotesDrainOwnership::unknown());
}

// The link targets hold well-formed content, so following any of them would show up as a row, a
// delivery or a readable ownership.
TEST_F(HistorySnapshotTest, LinksInPlaceOfTheFilesAreNeverFollowed) {
  const std::string elsewhere = dir_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  UsageLedgerAppend::append(fs_, usageLine(1700000000, "MEETING_1", "/notes/a.md"), elsewhere);
  writeFile(elsewhere + "/receipts.jsonl", receiptLine("MEETING_1", "/notes/a.md") + "\n");
  // An empty array rather than broken text: if the link were followed, an unknown ownership could
  // not be blamed on the content.
  writeFile(elsewhere + "/cadence.json", "[]");
  // The link calls are asserted because a failed one would leave no file at all, and the two
  // emptiness checks below would then pass without testing links.
  ASSERT_EQ(::symlink((elsewhere + "/usage.jsonl").c_str(), state("usage.jsonl").c_str()), 0);
  ASSERT_EQ(
      ::symlink((elsewhere + "/receipts.jsonl").c_str(), state("delivery/receipts.jsonl").c_str()),
      0);
  ASSERT_EQ(
      ::symlink((elsewhere + "/cadence.json").c_str(), state("notes-drain-cadence.json").c_str()),
      0);

  const HistoryLedgerSnapshot snapshot = read();
  EXPECT_TRUE(snapshot.entries.empty());
  EXPECT_TRUE(snapshot.deliveries.empty());
  // Unknown, not empty: a link in the file's place is told apart from an absent file.
  EXPECT_EQ(snapshot.drainOwnership, NotesDrainOwnership::unknown());
}

// Feeds lines straight to fold, without a file, so it covers only parsing and ordering. Input
// comes oldest first, as a ledger grows, and rows come out newest first.
TEST(HistoryLedgerReaderTest, FoldKeepsTheLibraryOrderAndSkipsWhatItCannotRead) {
  EXPECT_TRUE(HistoryLedgerReader::fold({}).empty());
  EXPECT_TRUE(HistoryLedgerReader::fold({""}).empty());
  EXPECT_TRUE(HistoryLedgerReader::fold({"{\"ts\":"}).empty());
  // The blank line between the two records must neither become a row nor end the fold.
  const auto entries =
      HistoryLedgerReader::fold({usageLine(1700000000, "MEETING_1", "/n/a.md"), "   ",
                                 usageLine(1700000300, "MEETING_2", "/n/b.md")});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id(), "MEETING_2");
  EXPECT_EQ(entries[1].id(), "MEETING_1");
  EXPECT_EQ(entries[1].row.target, "/n/a.md");
}

// A list needs both properties: a stable id to recognise the same recording, and inequality to
// notice that its progress or kept audio changed.
TEST(HistoryEntryTest, ProgressAndKeptRecordingTakePartInEqualityButNotIdentity) {
  // All three entries share this row, so any inequality below can come only from the progress or
  // the kept item.
  const library::RecordingRow row{.id = "MEETING_1", .ts = 1700000000};
  const HistoryEntry plain(row);
  const HistoryEntry running(row, HistoryProgress("transcribing", 10, std::nullopt, std::nullopt));
  const HistoryEntry kept(row, std::nullopt,
                          KeptQuickNoteAudio::Item("/tmp/q", std::nullopt, 1, "r", std::nullopt));
  EXPECT_NE(plain, running);
  EXPECT_NE(plain, kept);
  EXPECT_EQ(plain.id(), running.id());
  // Being in flight follows from having progress, not from anything in the row.
  EXPECT_TRUE(running.isInFlight());
  EXPECT_FALSE(plain.isInFlight());
}

TEST(HistoryEntryTest, TheFieldConstructorBuildsAPlainRowAndThePropertiesReadIt) {
  using library::HistoryRunStatus;
  using library::HistorySource;
  using library::HistorySummaryStatus;
  const library::HistorySplit split{3, true};
  // Arguments are positional, and neighbours such as 1200 and 48 or 300.25 and 410.75 would
  // compile if swapped. Distinct values make such a swap fail the comparison below.
  const HistoryEntry entry(
      "MEETING_1", 1700000000, 754.5, 1200, 48, 300.25, 410.75, true, HistoryRunStatus::queued,
      HistorySummaryStatus::failed, "/n/a.md", "/r/a.m4a", HistorySource::split, std::nullopt,
      split, HistoryProgress("summarizing", std::nullopt, std::nullopt, std::nullopt));
  // Fields not named here keep their defaults, so the comparison also checks that the constructor
  // leaves them alone. Progress is absent because it belongs to the entry, not to the row.
  const library::RecordingRow expected{.id = "MEETING_1",
                                       .ts = 1700000000,
                                       .durationSec = 754.5,
                                       .words = 1200,
                                       .segments = 48,
                                       .talkSecMe = 300.25,
                                       .talkSecOthers = 410.75,
                                       .hasSpeakers = true,
                                       .runStatus = HistoryRunStatus::queued,
                                       .summaryStatus = HistorySummaryStatus::failed,
                                       .target = "/n/a.md",
                                       .audio = "/r/a.m4a",
                                       .source = HistorySource::split,
                                       .split = split};
  EXPECT_EQ(entry.row, expected);
  EXPECT_EQ(entry.row.summaryAmendedAt, std::nullopt);
  EXPECT_TRUE(entry.isInFlight());
  EXPECT_EQ(entry.kept, std::nullopt);

  // Changes the summary status and fills the model and scenario, which expected leaves unset, so
  // those accessors are checked against values other than the defaults.
  library::RecordingRow row = expected;
  row.summaryStatus = HistorySummaryStatus::ok;
  row.summaryModel = library::HistorySummaryModel{library::HistorySummaryProvider::anthropic, "m"};
  row.scenario = "demo";
  const HistoryEntry plain(row);
  EXPECT_EQ(plain.id(), "MEETING_1");
  EXPECT_EQ(plain.ts(), 1700000000);
  EXPECT_EQ(plain.durationSec(), 754.5);
  EXPECT_EQ(plain.words(), 1200);
  EXPECT_EQ(plain.segments(), 48);
  EXPECT_EQ(plain.talkSecMe(), 300.25);
  EXPECT_EQ(plain.talkSecOthers(), 410.75);
  EXPECT_TRUE(plain.hasSpeakers());
  EXPECT_EQ(plain.runStatus(), HistoryRunStatus::queued);
  EXPECT_EQ(plain.summaryStatus(), HistorySummaryStatus::ok);
  EXPECT_EQ(plain.target(), "/n/a.md");
  EXPECT_EQ(plain.audio(), "/r/a.m4a");
  EXPECT_EQ(plain.source(), HistorySource::split);
  EXPECT_EQ(plain.structured(), std::nullopt);
  EXPECT_EQ(plain.split(), split);
  EXPECT_EQ(plain.summaryModel(), row.summaryModel);
  EXPECT_EQ(plain.scenario(), "demo");
}

// Four calls cover the whole table: any row wins whatever the flag says, and only without rows
// does the flag choose between empty and loading. Rows already at hand therefore stay visible
// during a load.
TEST(HistoryListContentTest, RowsWinThenTheLoadedFlagDecides) {
  const std::vector<HistoryEntry> one{HistoryEntry(library::RecordingRow{.id = "A"})};
  EXPECT_EQ(historyListContent(one, false), HistoryListContent::rows);
  EXPECT_EQ(historyListContent(one, true), HistoryListContent::rows);
  EXPECT_EQ(historyListContent({}, true), HistoryListContent::empty);
  EXPECT_EQ(historyListContent({}, false), HistoryListContent::loading);
  EXPECT_EQ(kHistoryLoadingIndicatorDelay, std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace klovi::app
