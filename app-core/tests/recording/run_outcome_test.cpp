// Run files read from a real runs folder, and the seen watermark.
#include "klovi/app/recording/run_outcome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using Kind = RunOutcome::Kind;
using klovi::testing::writeFile;

class RunOutcomeTest : public ::testing::Test {
 protected:
  RunOutcomeTest() { std::filesystem::create_directories(runs()); }
  // Asks the reader for the folder, so the tests write exactly where read() looks.
  std::string runs() const { return RunOutcomeReader::directory(state_.path()); }
  void put(const std::string& name, const std::string& bytes) {
    writeFile(runs() + "/" + name, bytes);
  }
  // Writes the body under the marker's name and reads that one file back. A second call with the
  // same marker replaces the file, so loops over bodies do not affect each other.
  std::optional<RunOutcome> outcomeOf(const std::string& body,
                                      const std::string& marker = "TRANSCRIPT_PENDING_1700_42") {
    put(marker + ".json", body);
    return RunOutcomeReader::outcome(fs_, runs() + "/" + marker + ".json", marker);
  }
  std::vector<RunOutcome> readAll() { return RunOutcomeReader::read(fs_, state_.path()); }

  klovi::testing::TempDir state_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
};

TEST_F(RunOutcomeTest, RunFileGivesItsOutcome) {
  EXPECT_EQ(outcomeOf(R"({"status":"ok","finished_at":2000})"),
            (RunOutcome{"TRANSCRIPT_PENDING_1700_42", Kind::success, 2000}));
}

// The match is exact and case-sensitive, and any word it does not know, even an empty one, is a
// failure rather than no outcome.
TEST_F(RunOutcomeTest, StatusWordsMapToKinds) {
  const std::vector<std::pair<std::string, Kind>> cases = {
      {"ok", Kind::success},     {"queued", Kind::delivering}, {"Queued", Kind::failure},
      {"failed", Kind::failure}, {"", Kind::failure},          {"error", Kind::failure}};
  for (const auto& [status, kind] : cases) {
    EXPECT_EQ(RunOutcome::kindForStatus(status), kind) << status;
  }
}

// The pipeline's stop is a failure whose reason says so; any other reason,
// or a stop reason on a run that did not fail, is no stop.
TEST_F(RunOutcomeTest, AFailureWhoseReasonIsAStopIsStopped) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"status":"failed","finished_at":2000,"reason":"stopped by SIGTERM"})", true},
      {R"({"status":"failed","finished_at":2000,"reason":"stopped by SIGINT"})", true},
      {R"({"status":"failed","finished_at":2000,"reason":"transcription failed"})", false},
      {R"({"status":"failed","finished_at":2000,"reason":"Stopped by SIGTERM"})", false},
      {R"({"status":"failed","finished_at":2000,"reason":7})", false},
      {R"({"status":"failed","finished_at":2000})", false},
      {R"({"status":"ok","finished_at":2000,"reason":"stopped by SIGTERM"})", false},
  };
  for (const auto& [body, stopped] : cases) {
    const auto outcome = outcomeOf(body);
    // A reason that is missing or not a string only leaves the stopped flag off. The outcome
    // itself survives, unlike with a bad status or end time.
    ASSERT_TRUE(outcome) << body;
    EXPECT_EQ(outcome->stopped, stopped) << body;
  }
}

// The accepted range runs from 0 to 999999999999, both included. 2000.0 passes because its value
// is whole, however it is spelled.
TEST_F(RunOutcomeTest, FinishedAtMustBeAWholeNumberInRange) {
  EXPECT_EQ(outcomeOf(R"({"status":"ok","finished_at":2000.0})")->finishedAt, 2000);
  EXPECT_EQ(outcomeOf(R"({"status":"ok","finished_at":0})")->finishedAt, 0);
  EXPECT_EQ(outcomeOf(R"({"status":"ok","finished_at":999999999999})")->finishedAt, 999999999999);
  // Each text goes into the JSON as it stands, so the first one is a quoted string. 1e12 is a
  // whole number too but lies one above the range.
  for (const char* bad : {R"("2000")", "true", "-1", "1e12", "2000.5", "null"}) {
    EXPECT_FALSE(outcomeOf(std::string(R"({"status":"ok","finished_at":)") + bad + "}")) << bad;
  }
  EXPECT_FALSE(outcomeOf(R"({"status":"ok"})"));
}

TEST_F(RunOutcomeTest, MalformedFilesAreNoOutcome) {
  // The last two bodies fail only on their marker: if the field is there, it must be a string
  // equal to the marker in the file name.
  for (const char* body :
       {R"({"finished_at":2000})", R"({"status":1,"finished_at":2000})", R"(["ok",2000])",
        "not json", "", R"({"status":"ok","finished_at":2000,"marker":"TRANSCRIPT_PENDING_1_2"})",
        R"({"status":"ok","finished_at":2000,"marker":7})"}) {
    EXPECT_FALSE(outcomeOf(body)) << body;
  }
  // A matching marker is accepted, and a key that the reader does not use, such as target, does no
  // harm.
  EXPECT_TRUE(outcomeOf(
      R"({"status":"ok","finished_at":2000,"marker":"TRANSCRIPT_PENDING_1700_42","target":"/n.md"})"));
}

TEST_F(RunOutcomeTest, ReadKeepsOnlyRunMarkerFiles) {
  const std::string ok = R"({"status":"ok","finished_at":2000})";
  // Every file holds a valid body, so only the name decides. Refused are a foreign name, a further
  // suffix, a marker with one number instead of two, an empty marker and an upper-case extension.
  for (const char* name :
       {"notes.json", "IMPORT_1_2.json.tmp", "TRANSCRIPT_PENDING_12.json", ".json",
        "IMPORT_3_4.json", "TRANSCRIPT_PENDING_JOINED_5_6.json", "TRANSCRIPT_PENDING_7_8.JSON"}) {
    put(name, ok);
  }
  std::vector<std::string> markers;
  for (const RunOutcome& outcome : readAll()) markers.push_back(outcome.marker);
  // Directory order is not defined, so the markers are sorted before they are compared.
  std::sort(markers.begin(), markers.end());
  EXPECT_EQ(markers, (std::vector<std::string>{"IMPORT_3_4", "TRANSCRIPT_PENDING_JOINED_5_6"}));
}

// Each entry has a valid run marker as its name, so it can be refused only for its size or its
// file type.
TEST_F(RunOutcomeTest, OversizeFolderLinkAndFifoAreSkipped) {
  const std::string ok = R"({"status":"ok","finished_at":2000})";
  std::string big = R"({"status":"ok","finished_at":2000,"pad":")";
  // The 2 leaves room for the closing quote and brace, which makes the file 65537 bytes, one over
  // the limit.
  big += std::string(65537 - big.size() - 2, 'x') + "\"}";
  ASSERT_EQ(big.size(), 65537u);
  put("IMPORT_1_1.json", big);
  std::filesystem::create_directory(runs() + "/IMPORT_7_8.json");
  put("elsewhere.txt", ok);
  // The target is a valid body in the same folder, so a reader that followed the link would return
  // an outcome.
  std::filesystem::create_symlink(runs() + "/elsewhere.txt", runs() + "/IMPORT_9_10.json");
  // A blocking open of a FIFO without a writer would never return, so a reader that opened it that
  // way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((runs() + "/IMPORT_11_12.json").c_str(), 0600), 0);
  EXPECT_TRUE(readAll().empty());

  // One byte less is read.
  put("IMPORT_1_1.json", big.substr(0, big.size() - 3) + "\"}");
  // Three bytes were cut and two put back, which gives 65536. The folder, link and FIFO are still
  // there, so the one outcome is this file's.
  EXPECT_EQ(readAll().size(), 1u);
}

TEST_F(RunOutcomeTest, MissingFolderGivesNothing) {
  std::filesystem::remove_all(runs());
  EXPECT_TRUE(readAll().empty());
}

TEST(RunOutcomeWatermarkTest, BaselineDecidesWithoutAnEntry) {
  // The fraction is cut off, not rounded, since end times are whole seconds. A run that ended at
  // 1001 must still count as later than 1000.9.
  RunOutcomeWatermark mark = RunOutcomeWatermark::fresh(1000.9);
  EXPECT_EQ(mark.baseline, 1000);
  EXPECT_FALSE(mark.isUnseen({"IMPORT_1_1", Kind::success, 1000}));
  EXPECT_TRUE(mark.isUnseen({"IMPORT_1_1", Kind::success, 1001}));
  // A delivering run is not unseen even long after the baseline, as it has not ended yet.
  EXPECT_FALSE(mark.isUnseen({"IMPORT_1_1", Kind::delivering, 5000}));
}

// An entry is outdated by a later end time, or by another kind at the same time: a success turned
// failure at 2000 is news, while the same success at 1999 is not.
TEST(RunOutcomeWatermarkTest, SeenEntryDecidesForItsMarker) {
  RunOutcomeWatermark mark;
  mark.seen["M"] = {Kind::success, 2000};
  EXPECT_FALSE(mark.isUnseen({"M", Kind::success, 2000}));
  EXPECT_TRUE(mark.isUnseen({"M", Kind::success, 2001}));
  EXPECT_TRUE(mark.isUnseen({"M", Kind::failure, 2000}));
  EXPECT_FALSE(mark.isUnseen({"M", Kind::success, 1999}));
}

TEST(RunOutcomeWatermarkTest, AcknowledgingPastTheCapRaisesTheBaseline) {
  std::vector<RunOutcome> outcomes;
  for (int i = 0; i < 70; ++i) {
    // End times out of order, so the cut must sort.
    outcomes.push_back({"IMPORT_" + std::to_string(i) + "_1", Kind::success, 100 + (i * 3) % 70});
  }
  const RunOutcomeWatermark mark = RunOutcomeWatermark{}.acknowledging(outcomes);
  EXPECT_EQ(mark.seen.size(), 64u);
  // 70 outcomes less the cap of 64 drops the six oldest, 100 to 105, and the baseline rises to the
  // latest of them.
  EXPECT_EQ(mark.baseline, 105);
  // The six dropped ones have no entry left but end at or before 105, so the raised baseline still
  // covers them.
  for (const RunOutcome& outcome : outcomes) EXPECT_FALSE(mark.isUnseen(outcome)) << outcome.marker;
  // Marker IMPORT_0_1 ended at 100 and lost its entry, so the baseline decides, and 171 is past
  // it.
  EXPECT_TRUE(mark.isUnseen({"IMPORT_0_1", Kind::success, 171}));
}

TEST(RunOutcomeWatermarkTest, CutBreaksEqualTimesByMarker) {
  std::vector<RunOutcome> outcomes;
  // The names run from M100 to M164, all with three digits, so string order and number order agree
  // and M100 is the one cut.
  for (int i = 0; i < 65; ++i) {
    outcomes.push_back({"M" + std::to_string(100 + i), Kind::failure, 500});
  }
  const RunOutcomeWatermark mark = RunOutcomeWatermark{}.acknowledging(outcomes);
  EXPECT_EQ(mark.seen.size(), 64u);
  EXPECT_FALSE(mark.seen.contains("M100"));
  // The kept entries share the end time 500 with the cut one; the baseline may reach it because a
  // time equal to the baseline counts as seen.
  EXPECT_EQ(mark.baseline, 500);
}

TEST(RunOutcomeWatermarkTest, AcknowledgingNothingNewChangesNothing) {
  RunOutcomeWatermark mark = RunOutcomeWatermark::fresh(1000);
  mark.seen["M"] = {Kind::success, 2000};
  EXPECT_EQ(mark.acknowledging({}), mark);
  // Nothing here earns an entry: the first is recorded already, the second is still delivering,
  // and the third ended at 900, below the baseline of 1000.
  EXPECT_EQ(mark.acknowledging({{"M", Kind::success, 2000},
                                {"IMPORT_1_1", Kind::delivering, 9000},
                                {"IMPORT_2_2", Kind::failure, 900}}),
            mark);
}

TEST(RunOutcomeWatermarkTest, StoredFormRoundTripsAndRefusesBadShapes) {
  RunOutcomeWatermark mark = RunOutcomeWatermark::fresh(1234);
  mark.seen["IMPORT_1_2"] = {Kind::delivering, 77};
  mark.seen["TRANSCRIPT_PENDING_3_4"] = {Kind::failure, 88};
  const std::string stored = mark.encode();
  // The stored form is compact JSON without spaces.
  EXPECT_EQ(stored.find(' '), std::string::npos);
  EXPECT_EQ(RunOutcomeWatermark::decode(stored), mark);
  // One bad entry refuses the whole text instead of being skipped, so a caller gets either a
  // complete watermark or none.
  for (const char* bad :
       {"", "{", R"({"baseline":1})", R"({"seen":{}})", R"({"baseline":"1","seen":{}})",
        R"({"baseline":1,"seen":{"M":{"kind":"done","finishedAt":1}}})",
        R"({"baseline":1,"seen":{"M":{"kind":"success"}}})",
        R"({"baseline":1,"seen":{"M":{"kind":"success","finishedAt":1.5}}})"}) {
    EXPECT_FALSE(RunOutcomeWatermark::decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace klovi::app
