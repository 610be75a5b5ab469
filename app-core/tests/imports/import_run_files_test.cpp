// The import queue's run markers, in-flight status files and run records,
// written into a real temporary state folder and read back the way the
// library and the recordings activity read them.
#include "klovi/app/imports/import_run_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "klovi/app/imports/import_run_marker.h"
#include "klovi/app/recording/run_outcome.h"
#include "klovi/json/parser.h"
#include "klovi/library/pipeline_inflight_reader.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using klovi::testing::readFile;
using klovi::testing::TempDir;
using klovi::testing::writeFile;
using platform::fromUnixSeconds;

// A marker is IMPORT, the second, and a number that is the constructor's argument times 1000 plus
// the place of the mint within that second. With 42 the first three mints of second 1000 get
// 42000, 42001 and 42002, and second 1001 starts again at 42000. The pair of second and number
// keeps them distinct.
TEST(ImportRunMarkerTest, PlacesCountWithinASecondAndRestartInTheNext) {
  ImportRunMarker markers(42);
  EXPECT_EQ(markers.mint(fromUnixSeconds(1000)).marker, "IMPORT_1000_42000");
  EXPECT_EQ(markers.mint(fromUnixSeconds(1000)).marker, "IMPORT_1000_42001");
  EXPECT_EQ(markers.mint(fromUnixSeconds(1000)).marker, "IMPORT_1000_42002");
  // requestedAt has to agree with the second inside the marker, since the later tests rely on that
  // pair also when the second is not the clock's own.
  const auto next = markers.mint(fromUnixSeconds(1001));
  EXPECT_EQ(next.marker, "IMPORT_1001_42000");
  EXPECT_EQ(next.requestedAt, 1001);
}

TEST(ImportRunMarkerTest, TheThousandAndFirstMintBorrowsTheNextSecond) {
  ImportRunMarker markers(7);
  // These 1000 mints use up the places 0 to 999, that is 7000 to 7999. One more in the same second
  // would give 8000, which is also the first number of an ImportRunMarker made with 8, so the next
  // mint moves on to second 501 and place 0 instead.
  for (int i = 0; i < 1000; ++i) markers.mint(fromUnixSeconds(500));
  const auto borrowed = markers.mint(fromUnixSeconds(500));
  EXPECT_EQ(borrowed.marker, "IMPORT_501_7000");
  EXPECT_EQ(borrowed.requestedAt, 501);
}

// The second in a marker does not go backwards. Going back to 6400 could mint again a marker
// handed out when the clock first passed there, so the mint stays at 10000 and takes the next
// place, 3001.
TEST(ImportRunMarkerTest, AClockSetBackKeepsTheLatestSecond) {
  ImportRunMarker markers(3);
  markers.mint(fromUnixSeconds(10000));
  const auto back = markers.mint(fromUnixSeconds(10000 - 3600));
  EXPECT_EQ(back.marker, "IMPORT_10000_3001");
  EXPECT_EQ(back.requestedAt, 10000);
  EXPECT_TRUE(library::PipelineInflightReader::isImportMarker(back.marker));
}

// Members are initialised in the order of their declaration, so files_ has to stay below fs_,
// random_ and dir_, which its constructor takes.
class ImportRunFilesTest : public ::testing::Test {
 protected:
  ImportRunFilesTest() : files_(fs_, random_, dir_.path()) {}

  platform::FileSystem& fs_ = platform::FileSystem::posix();
  platform::SeededRandom random_{7};
  TempDir dir_;
  ImportRunFiles files_;
  // Both jobs were requested in the same second and differ in the last digit of their markers, so
  // their files can lie side by side in one folder.
  const ImportJob audio_{"IMPORT_1700000000_42000", "/in/talk.m4a", ImportFileKind::audio,
                         1700000000};
  const ImportJob text_{"IMPORT_1700000000_42001", "/in/call.vtt", ImportFileKind::transcript,
                        1700000000};
};

// Checks the text without touching the disk. started_at comes from the job and updated_at from the
// time passed in, and a percentage outside 0 to 100 is clamped: 130 becomes 100 and -5 becomes 0.
TEST_F(ImportRunFilesTest, StatusTextLinesInOrderWithOptionalStageAndPercent) {
  const auto now = fromUnixSeconds(1700000123);
  EXPECT_EQ(ImportRunFiles::statusText(
                audio_, {4242, "transcribing", library::PipelineStage::transcribing, 130}, now),
            "pid=4242\nmarker=IMPORT_1700000000_42000\nphase=transcribing\n"
            "started_at=1700000000\nupdated_at=1700000123\nstage=transcribing\npct=100\n"
            "source=import-audio\ninput=/in/talk.m4a\naudio=/in/talk.m4a\ntarget=\n");
  // With no stage and no percentage their lines are left out altogether, while audio= and target=
  // stay as keys with an empty value. The audio line repeats the input path just for an audio job.
  EXPECT_EQ(ImportRunFiles::statusText(text_, {42, "queued"}, now),
            "pid=42\nmarker=IMPORT_1700000000_42001\nphase=queued\n"
            "started_at=1700000000\nupdated_at=1700000123\n"
            "source=import\ninput=/in/call.vtt\naudio=\ntarget=\n");
  // A percentage without a stage is still written; the two are optional independently of each
  // other.
  const auto low = ImportRunFiles::statusText(audio_, {1, "transcribing", std::nullopt, -5}, now);
  EXPECT_NE(low.find("\npct=0\n"), std::string::npos);
  ImportJob broken = audio_;
  // The format holds one key per line, so a path with a line break would let "lines.m4a" pass for
  // a line of its own. Both values taken from the path are left empty and the rest of the status
  // is kept.
  broken.path = "/in/two\nlines.m4a";
  const auto safe = ImportRunFiles::statusText(broken, {1, "queued"}, now);
  EXPECT_NE(safe.find("\ninput=\naudio=\ntarget=\n"), std::string::npos);
}

TEST_F(ImportRunFilesTest, AWrittenStatusReadsBackAsALiveImportRun) {
  ASSERT_TRUE(files_.writeStatus(audio_,
                                 {4242, "transcribing", library::PipelineStage::transcribing, 40},
                                 fromUnixSeconds(1700000005)));
  // The folder and the file are for the owner alone. The mask 0777 drops the file type bits,
  // leaving the permissions to compare.
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "inflight").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(files_.statusPath(audio_.marker).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The read happens five seconds after the status was updated, and the predicate accepts any pid,
  // so process 4242 need not exist for the run to count as live.
  const auto runs = library::PipelineInflightReader::read(fs_, dir_.path(), 1700000010,
                                                          [](std::int32_t) { return true; });
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].marker, audio_.marker);
  EXPECT_EQ(runs[0].pid, 4242);
  EXPECT_EQ(runs[0].phase, "transcribing");
  EXPECT_EQ(runs[0].percent, 40);
  EXPECT_EQ(runs[0].source, library::HistorySource::importAudio);
  EXPECT_EQ(runs[0].input, "/in/talk.m4a");
  EXPECT_EQ(runs[0].audio, "/in/talk.m4a");
  // Only the status file remains: the temporary file was renamed.
  EXPECT_EQ(klovi::testing::filesBelow(dir_ / "inflight"),
            std::vector<std::string>{audio_.marker + ".status"});
}

TEST_F(ImportRunFilesTest, ARewrittenStatusTakesTheOldOnesPlaceAndLeavesNothingElse) {
  ASSERT_TRUE(files_.writeStatus(audio_, {42, "queued"}, fromUnixSeconds(1700000001)));
  ASSERT_TRUE(files_.writeStatus(audio_,
                                 {4242, "transcribing", library::PipelineStage::transcribing, 40},
                                 fromUnixSeconds(1700000005)));
  // The whole text is compared, so a leftover of the queued status, such as a tail of it behind
  // the new text, would show.
  EXPECT_EQ(readFile(files_.statusPath(audio_.marker)),
            ImportRunFiles::statusText(
                audio_, {4242, "transcribing", library::PipelineStage::transcribing, 40},
                fromUnixSeconds(1700000005)));
  struct stat info {};
  // lstat looks at the name itself: were the status a symbolic link, the link's own mode would be
  // seen and not that of its target. A link count of 1 also rules out a second hard link outside
  // the inflight folder, where the listing below does not look.
  ASSERT_EQ(::lstat(files_.statusPath(audio_.marker).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_nlink, 1u);
  // Neither the queued status nor a temporary file is left under another
  // name.
  EXPECT_EQ(klovi::testing::filesBelow(dir_ / "inflight"),
            std::vector<std::string>{audio_.marker + ".status"});
}

// The run record as the recordings activity reads it: a private regular file
// that the activity's own reader takes as this marker's outcome of `status`,
// finished at `finishedAt`.
void expectReadableRecord(const std::string& path, const std::string& marker,
                          const std::string& status, std::int64_t finishedAt) {
  // An ASSERT that fails in here ends just this helper, and the calling test runs on with its next
  // statement.
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto outcome = RunOutcomeReader::outcome(platform::FileSystem::posix(), path, marker);
  ASSERT_TRUE(outcome.has_value()) << readFile(path);
  // The status word goes through kindForStatus, so the comparison is in the reader's own terms and
  // covers marker, kind and finish time at once.
  EXPECT_EQ(*outcome, (RunOutcome{marker, RunOutcome::kindForStatus(status), finishedAt}));
}

TEST_F(ImportRunFilesTest, RunRecordsCarryTheTargetOnlyForANamedLanding) {
  const auto now = fromUnixSeconds(1700000100);
  ASSERT_TRUE(files_.writeOutcome(audio_, ImportJobOutcome::landed("/notes/a b/Note.md"), now));
  // The record is one line of JSON with its keys in alphabetical order and a closing line break.
  // Comparing the bytes pins down that order too, and shows that the slashes and the space in the
  // target are written unescaped.
  EXPECT_EQ(readFile(files_.outcomePath(audio_.marker)),
            "{\"finished_at\":1700000100,\"marker\":\"IMPORT_1700000000_42000\","
            "\"source\":\"import-audio\",\"started_at\":1700000000,\"status\":\"ok\","
            "\"target\":\"/notes/a b/Note.md\"}\n");
  expectReadableRecord(files_.outcomePath(audio_.marker), audio_.marker, "ok", 1700000100);
  const struct {
    ImportJobOutcome outcome;
    const char* status;
  } cases[] = {{ImportJobOutcome::landed(), "ok"},
               {ImportJobOutcome::queued(), "queued"},
               {ImportJobOutcome::failed(), "failed"}};
  // The three cases share one marker, so each write has to replace the record of the case before
  // it.
  for (const auto& c : cases) {
    ASSERT_TRUE(files_.writeOutcome(text_, c.outcome, now));
    const auto path = files_.outcomePath(text_.marker);
    expectReadableRecord(path, text_.marker, c.status, 1700000100);
    const auto record = json::parseValue(readFile(path));
    // The target key is present even when there is nothing to name: landed() without a path gives
    // an empty string, as queued() and failed() do.
    EXPECT_EQ(*record->objectValue()->at("target").stringValue(), "") << c.status;
    EXPECT_EQ(*record->objectValue()->at("source").stringValue(), "import");
  }
}

// A state subfolder that is not a real directory is refused and not repaired. The link points to
// an existing, writable folder, so following it would succeed and leave a record there; the empty
// listing shows that it was not followed.
TEST_F(ImportRunFilesTest, ARunsFolderThatIsALinkOrAFileMakesWritesFail) {
  ASSERT_TRUE(fs_.createDirectory(dir_ / "elsewhere"));
  ASSERT_TRUE(fs_.symlink(dir_ / "elsewhere", dir_ / "runs"));
  EXPECT_FALSE(files_.writeOutcome(text_, ImportJobOutcome::failed(), fromUnixSeconds(1)));
  EXPECT_TRUE(klovi::testing::filesBelow(dir_ / "elsewhere").empty());
  writeFile(dir_ / "inflight", "not a folder");
  EXPECT_FALSE(files_.writeStatus(text_, {1, "queued"}, fromUnixSeconds(1)));
}

// Ranking goes by modification time. Records 0 to 22 have a second each, so keeping 20 of the 25
// removes records 0 to 4.
TEST_F(ImportRunFilesTest, PruningKeepsTheNewestImportRecordsAndNoOtherRuns) {
  ASSERT_TRUE(fs_.createDirectory(dir_ / "runs"));
  for (int i = 0; i < 25; ++i) {
    const auto path = dir_ / ("runs/IMPORT_1700000000_" + std::to_string(42000 + i) + ".json");
    writeFile(path, "{}\n");
    // Records 23 and 24 share the newest second.
    ASSERT_TRUE(fs_.setModified(path, fromUnixSeconds(1700000000 + std::min(i, 23))));
  }
  // Each of these misses part of the name pattern: the first has no IMPORT prefix, the second has
  // the wrong extension, the third has no run name at all. Their time of 1 makes them the oldest
  // files, so they would go first if they were counted.
  for (const char* other : {"TRANSCRIPT_PENDING_1_1.json", "IMPORT_1_1.txt", "notes.json"}) {
    writeFile(dir_ / (std::string("runs/") + other), "{}");
    ASSERT_TRUE(fs_.setModified(dir_ / (std::string("runs/") + other), fromUnixSeconds(1)));
  }
  files_.pruneOutcomes(20);
  const auto left = klovi::testing::filesBelow(dir_ / "runs");
  // 20 import records and the 3 other files.
  EXPECT_EQ(left.size(), 23u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(
        fs_.lstat(dir_ / ("runs/IMPORT_1700000000_" + std::to_string(42000 + i) + ".json")))
        << i;
  }
  for (const char* other : {"TRANSCRIPT_PENDING_1_1.json", "IMPORT_1_1.txt", "notes.json"}) {
    EXPECT_TRUE(fs_.lstat(dir_ / (std::string("runs/") + other))) << other;
  }
  // Of the two in the newest second, the greater path ranks first.
  files_.pruneOutcomes(1);
  EXPECT_TRUE(fs_.lstat(dir_ / "runs/IMPORT_1700000000_42024.json"));
  EXPECT_FALSE(fs_.lstat(dir_ / "runs/IMPORT_1700000000_42023.json"));
}

// The owner is judged by the pid inside the file, not by the marker alone: 555 is not in the first
// set, so the file outlives the first call.
TEST_F(ImportRunFilesTest, ClearStatusRemovesOnlyAFileOfAnOwnedProcess) {
  ASSERT_TRUE(files_.writeStatus(audio_, {555, "transcribing"}, fromUnixSeconds(1)));
  files_.clearStatus(audio_.marker, {42});
  EXPECT_TRUE(fs_.lstat(files_.statusPath(audio_.marker)));
  files_.clearStatus(audio_.marker, {42, 555});
  EXPECT_FALSE(fs_.lstat(files_.statusPath(audio_.marker)));
  // A pid that is not a decimal 32-bit number with at most one sign leaves
  // the file; a signed one is read as its number.
  const struct {
    const char* pid;
    bool removed;
  } cases[] = {{"55", true},         {"+55", true},  {"-5", true},   {"55x", false},
               {"+-5", false},       {"-+5", false}, {"++5", false}, {"--5", false},
               {"+", false},         {" 55", false}, {"", false},    {"0x37", false},
               {"4294967351", false}};
  for (const auto& c : cases) {
    // The owners are the values a laxer parser would arrive at: 0x37 is 55, 4294967351 is 2^32 +
    // 55 and wraps to 55 in 32 bits, and "+-5" gives -5 once its plus is skipped. A refused pid
    // thus shows as a file that stays.
    const std::set<pid_t> owners{55, -5};
    // Written anew on each pass, because a case that removes the file would leave the next one
    // nothing to judge. The inflight folder exists since the writeStatus above.
    writeFile(files_.statusPath(text_.marker),
              std::string("pid=") + c.pid + "\nmarker=" + text_.marker + "\n");
    files_.clearStatus(text_.marker, owners);
    EXPECT_EQ(!fs_.lstat(files_.statusPath(text_.marker)), c.removed) << c.pid;
  }
}

// The sweep takes no set of owners, so the pid plays no part. A file goes when it is named as an
// import, its phase is queued and the marker inside equals the one in its name.
TEST_F(ImportRunFilesTest, TheSweepRemovesOnlyQueuedImportsWhoseMarkerMatches) {
  const ImportJob other{"IMPORT_1700000000_42002", "/in/x.txt", ImportFileKind::transcript,
                        1700000000};
  ASSERT_TRUE(files_.writeStatus(audio_, {42, "queued"}, fromUnixSeconds(1)));
  ASSERT_TRUE(files_.writeStatus(text_, {43, "summarizing"}, fromUnixSeconds(1)));
  // Queued, but the marker inside is not that of the file name, so this file stays.
  writeFile(files_.statusPath(other.marker), "pid=42\nmarker=IMPORT_1_1\nphase=queued\n");
  writeFile(dir_ / "inflight/TRANSCRIPT_PENDING_1_1.status", "pid=1\nphase=queued\n");
  files_.sweepQueuedRows();
  EXPECT_FALSE(fs_.lstat(files_.statusPath(audio_.marker)));
  EXPECT_TRUE(fs_.lstat(files_.statusPath(text_.marker)));
  EXPECT_TRUE(fs_.lstat(files_.statusPath(other.marker)));
  EXPECT_TRUE(fs_.lstat(dir_ / "inflight/TRANSCRIPT_PENDING_1_1.status"));
}

}  // namespace
}  // namespace klovi::app
