/*
 * Checks the text form of a staging record and the ledger file that holds one such JSON object per
 * line. The record tests work on strings alone, turning a Record into a line and back. The
 * location test derives the ledger's path from environment values. The fixture tests then use a
 * real temporary folder: append adds lines, readRecords returns the usable ones oldest first, and
 * rewrite drops given paths and trims the rest. Reading answers damage with fewer or no records
 * rather than an error, so these tests compare whole record lists and raw file text.
 */
#include "klovi/model_hub/staging_ledger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::engine {
namespace {

namespace staging = ModelDownloadStaging;
using klovi::testing::readFile;
using klovi::testing::TempDir;
using klovi::testing::writeFile;
using staging::Record;

// Fixes all fields but the time, so that a test of rounding can compare whole lines.
std::string lineOf(double recordedAt) { return Record{"/t/a", 5, 42, recordedAt}.jsonLine(); }

TEST(StagingRecordTest, LineHasFixedKeyOrderAndRoundsHalvesAwayFromZero) {
  EXPECT_EQ(Record({"/tmp/x", 12, 7, 1700000000.5}).jsonLine(),
            R"({"v":1,"path":"/tmp/x","bytes":12,"pid":7,"recorded_at":1700000001})");
  EXPECT_EQ(lineOf(1700000000.49),
            R"({"v":1,"path":"/t/a","bytes":5,"pid":42,"recorded_at":1700000000})");
  // A negative half tells rounding away from zero (-3) apart from adding 0.5 and taking the floor,
  // which would give -2.
  EXPECT_EQ(lineOf(-2.5), R"({"v":1,"path":"/t/a","bytes":5,"pid":42,"recorded_at":-3})");
  // Times with no 64-bit integer form are written as 0: infinity, NaN, and 1e19, which is above
  // the signed limit of about 9.2e18.
  for (double odd : {std::numeric_limits<double>::infinity(), std::nan(""), 1e19, -1e19}) {
    EXPECT_EQ(lineOf(odd), R"({"v":1,"path":"/t/a","bytes":5,"pid":42,"recorded_at":0})") << odd;
  }
}

TEST(StagingRecordTest, PathEscapes) {
  // Returns the escaped path alone, by cutting off the fixed text before and after it.
  auto pathIn = [](std::string path) {
    const std::string line = staging::Record{std::move(path), 1, 2, 3}.jsonLine();
    const std::string head = R"({"v":1,"path":")";
    const std::string tail = R"(","bytes":1,"pid":2,"recorded_at":3})";
    EXPECT_TRUE(line.starts_with(head) && line.ends_with(tail)) << line;
    return line.substr(head.size(), line.size() - head.size() - tail.size());
  };
  // Quotes, backslashes and control characters below 0x20 are escaped, while 0x7f and the two-byte
  // character pass through as they are. The slash after \x01 ends the C++ hex escape; a following
  // letter e would be read as part of it.
  EXPECT_EQ(pathIn("a\"b\\c\td\x01/e\n\r\x7f\xc3\xa9"),
            "a\\\"b\\\\c\\td\\u0001/e\\n\\r\x7f\xc3\xa9");
  // Bytes that are not UTF-8 would make the whole ledger unreadable.
  EXPECT_EQ(pathIn("x\xff"), "x\xef\xbf\xbd");
}

TEST(StagingRecordTest, LineRoundTripsAndNonFiniteTimeReadsAsNoRecord) {
  Record r{"/tmp/q\"uote\\d\x01", 9, 3, 1700000000};
  EXPECT_EQ(Record::fromJsonLine(r.jsonLine()), r);
  // The two rules meet here: NaN is written as 0, and a recorded_at of 0 is refused on reading.
  EXPECT_EQ(Record::fromJsonLine(lineOf(std::nan(""))), std::nullopt);
}

TEST(StagingRecordTest, DecodesValidLines) {
  // Reading is looser than writing: key order, outer spaces, unknown keys and number spelling
  // (1.0, 1e9) do not matter, and a fractional time is kept. The last pid is the largest 32-bit
  // signed value.
  struct Case {
    const char* line;
    Record expected;
  } cases[] = {
      {R"({"v":1,"path":"/a","bytes":0,"pid":1,"recorded_at":2})", {"/a", 0, 1, 2}},
      {R"(  {"recorded_at":2.5,"pid":9,"extra":[1],"bytes":3,"path":"/b","v":1}  )",
       {"/b", 3, 9, 2.5}},
      {R"({"v":1.0,"path":"/c","bytes":4,"pid":2147483647,"recorded_at":1e9})",
       {"/c", 4, 2147483647, 1e9}},
  };
  for (const Case& c : cases) EXPECT_EQ(Record::fromJsonLine(c.line), c.expected) << c.line;
}

TEST(StagingRecordTest, RefusesInvalidLines) {
  // The JSON objects here each break one rule, such as another version, a pid of 0, a negative
  // size, a number given as a string or a missing key. The last pid is one above the 32-bit limit
  // and must not wrap to a negative number.
  const char* bad[] = {
      "",
      "   ",
      "not json",
      "[1,2]",
      R"({"v":2,"path":"/a","bytes":1,"pid":1,"recorded_at":2})",
      R"({"v":1,"path":"/a","bytes":1,"pid":0,"recorded_at":2})",
      R"({"v":1,"path":"/a","bytes":-1,"pid":1,"recorded_at":2})",
      R"({"v":1,"path":"/a","bytes":1,"pid":1,"recorded_at":0})",
      R"({"v":1,"path":"","bytes":1,"pid":1,"recorded_at":2})",
      R"({"v":1,"path":"/a","bytes":"12","pid":1,"recorded_at":2})",
      R"({"v":1,"path":"/a","bytes":1,"pid":1})",
      R"({"v":1,"path":null,"bytes":1,"pid":1,"recorded_at":2})",
      R"({"v":1,"path":"/a","bytes":1,"pid":2147483648,"recorded_at":2})",
  };
  for (const char* line : bad) EXPECT_EQ(Record::fromJsonLine(line), std::nullopt) << line;
}

TEST(StagingLedgerTest, LocationFollowsStateDirThenHome) {
  // The account's home folder, when HOME says nothing.
  platform::FixedEnvironment system({}, "/accounts/u");
  // The state folder wins over HOME, and is trimmed of spaces and line feeds first.
  EXPECT_EQ(staging::ledgerURL({{"KLOVI_STATE_DIR", " /s/state \n"}, {"HOME", "/h"}}, system),
            "/s/state/model-download-staging.jsonl");
  // A blank value counts as unset, and the slash that ends HOME is not doubled.
  EXPECT_EQ(staging::ledgerURL({{"KLOVI_STATE_DIR", "  "}, {"HOME", "/h/"}}, system),
            "/h/.local/state/klovi/model-download-staging.jsonl");
  EXPECT_EQ(staging::ledgerURL({{"HOME", "/home/u"}}, system),
            "/home/u/.local/state/klovi/model-download-staging.jsonl");
  EXPECT_EQ(staging::ledgerURL({{"HOME", " "}}, system),
            "/accounts/u/.local/state/klovi/model-download-staging.jsonl");
}

class StagingLedgerFileTest : public ::testing::Test {
 protected:
  // Neither folder exists at first, so append has to create both; tests that write the file
  // directly must create them beforehand.
  std::string ledger() const { return dir_ / "state/deeper/model-download-staging.jsonl"; }
  // Every field depends on i, so a mixed-up or reordered record shows in a comparison. The number
  // in the path also lets a test recover i.
  static Record record(int i) { return Record{"/tmp/f" + std::to_string(i), i, 100 + i, 1e9 + i}; }
  TempDir dir_;
  // Real files, so that links, folders and modes are the disk's own.
  platform::FileSystem& fs_ = platform::FileSystem::posix();
};

TEST_F(StagingLedgerFileTest, AppendCreatesFolderAndPrivateFileAndReadsBackInOrder) {
  staging::append(record(1), ledger(), fs_);
  staging::append(record(2), ledger(), fs_);
  struct stat st {};
  ASSERT_EQ(::stat(ledger().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(staging::readRecords(ledger(), fs_), (std::vector<Record>{record(1), record(2)}));
  EXPECT_EQ(readFile(ledger()), record(1).jsonLine() + "\n" + record(2).jsonLine() + "\n");
}

TEST_F(StagingLedgerFileTest, BadLinesAndTornTailAreSkipped) {
  std::filesystem::create_directories(std::filesystem::path(ledger()).parent_path());
  // Two good records surround an empty line, plain garbage and an unknown version; the last piece
  // has no closing brace or line feed.
  writeFile(ledger(), record(1).jsonLine() + "\n\ngarbage\n" +
                          R"({"v":2,"path":"/x","bytes":1,"pid":1,"recorded_at":2})" + "\n" +
                          record(2).jsonLine() + "\n" + R"({"v":1,"path":"/torn")");
  EXPECT_EQ(staging::readRecords(ledger(), fs_), (std::vector<Record>{record(1), record(2)}));
}

TEST_F(StagingLedgerFileTest, AppendAfterATornTailKeepsBothRecordsAndDropsTheTornOne) {
  staging::append(record(1), ledger(), fs_);
  {
    // An engine that died halfway through appending its record, in the
    // middle of a multi-byte character.
    Record dying = record(9);
    dying.path = "/tmp/caf\xC3\xA9";
    std::ofstream out(ledger(), std::ios::binary | std::ios::app);
    // The text before the accented letter takes 23 bytes, so 24 bytes end after the first half of
    // its two-byte UTF-8 form.
    out << dying.jsonLine().substr(0, 24);
  }
  EXPECT_EQ(staging::readRecords(ledger(), fs_), std::vector<Record>{record(1)});

  staging::append(record(2), ledger(), fs_);
  EXPECT_EQ(staging::readRecords(ledger(), fs_), (std::vector<Record>{record(1), record(2)}));
  // The raw text shows that append removed the torn bytes. Had it written straight after them,
  // record 2 would have joined the broken line and been lost too.
  EXPECT_EQ(readFile(ledger()), record(1).jsonLine() + "\n" + record(2).jsonLine() + "\n");
}

TEST_F(StagingLedgerFileTest, UnreadableLedgersReadAsEmpty) {
  EXPECT_TRUE(staging::readRecords(ledger(), fs_).empty());  // missing
  std::filesystem::create_directories(ledger());             // a folder
  EXPECT_TRUE(staging::readRecords(ledger(), fs_).empty());
  std::filesystem::remove(ledger());
  // The bad byte sits in a finished line, so even the good record before it is given up, unlike
  // with a torn tail.
  writeFile(ledger(), record(1).jsonLine() + "\n\xff\n");  // not UTF-8
  EXPECT_TRUE(staging::readRecords(ledger(), fs_).empty());
}

TEST_F(StagingLedgerFileTest, LargeLedgerReadsOnlyWholeLinesOfItsLastFourMiB) {
  std::filesystem::create_directories(std::filesystem::path(ledger()).parent_path());
  std::string content;
  int count = 0;
  while (content.size() < 5 * 1024 * 1024) content += record(count++).jsonLine() + "\n";
  writeFile(ledger(), content);
  std::vector<Record> records = staging::readRecords(ledger(), fs_);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back(), record(count - 1));
  // The first record returned begins right after the first line feed of the window.
  std::size_t windowStart = content.size() - staging::kMaxReadBytes;
  // The window most likely opens inside a line, and that partial line must not be returned.
  std::size_t firstWhole = content.find('\n', windowStart) + 1;
  EXPECT_EQ(records.front().jsonLine(),
            content.substr(firstWhole, content.find('\n', firstWhole) - firstWhole));
  // Paths are /tmp/f plus the index, so substr(6) leaves the index n of the first record; n to
  // count - 1 makes count - n records, with no gap.
  EXPECT_EQ(records.size(), static_cast<std::size_t>(count) - static_cast<std::size_t>(std::stoi(
                                                                  records.front().path.substr(6))));
}

TEST_F(StagingLedgerFileTest, RewriteKeepsLastFiveHundredTwelveInOrder) {
  for (int i = 0; i < 600; ++i) staging::append(record(i), ledger(), fs_);
  staging::rewrite(ledger(), {}, fs_);
  std::vector<Record> records = staging::readRecords(ledger(), fs_);
  ASSERT_EQ(records.size(), 512u);
  // Of 600 records the oldest 600 - 512 = 88 go, numbers 0 to 87.
  EXPECT_EQ(records.front(), record(88));
  EXPECT_EQ(records.back(), record(599));
  std::string text = readFile(ledger());
  // The closing line feed lets the next append start on a line of its own.
  EXPECT_EQ(text.back(), '\n');
  struct stat st {};
  ASSERT_EQ(::stat(ledger().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StagingLedgerFileTest, RewriteDropsPathsAndLeavesNoTemporaryFile) {
  for (int i = 0; i < 3; ++i) staging::append(record(i), ledger(), fs_);
  staging::rewrite(ledger(), {"/tmp/f1"}, fs_);
  EXPECT_EQ(staging::readRecords(ledger(), fs_), (std::vector<Record>{record(0), record(2)}));
  staging::rewrite(ledger(), {"/tmp/f0", "/tmp/f2"}, fs_);
  // Dropping the last records empties the ledger but does not delete it.
  EXPECT_EQ(readFile(ledger()), "");
  auto folder = std::filesystem::path(ledger()).parent_path();
  // The ledger must be the folder's one entry; a leftover temporary file beside it would make two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST_F(StagingLedgerFileTest, RewriteWithoutLedgerLeavesEmptyFile) {
  std::filesystem::create_directories(std::filesystem::path(ledger()).parent_path());
  staging::rewrite(ledger(), {}, fs_);
  EXPECT_TRUE(std::filesystem::is_regular_file(ledger()));
  EXPECT_EQ(readFile(ledger()), "");
}

TEST_F(StagingLedgerFileTest, SymbolicLinkAtLedgerPathIsNeverFollowed) {
  std::string target = dir_ / "target.jsonl";
  writeFile(target, record(1).jsonLine() + "\n");
  std::filesystem::create_directories(std::filesystem::path(ledger()).parent_path());
  std::filesystem::create_symlink(target, ledger());
  // The target holds a valid record, so an empty result means the link was not followed.
  EXPECT_TRUE(staging::readRecords(ledger(), fs_).empty());
  staging::append(record(2), ledger(), fs_);
  staging::rewrite(ledger(), {}, fs_);
  EXPECT_EQ(readFile(target), record(1).jsonLine() + "\n");
  // Renaming a new file over the path would have replaced the link, so rewrite must give up before
  // that step, and leave no temporary file behind.
  EXPECT_TRUE(std::filesystem::is_symlink(ledger()));
  auto folder = std::filesystem::path(ledger()).parent_path();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

}  // namespace
}  // namespace klovi::engine
