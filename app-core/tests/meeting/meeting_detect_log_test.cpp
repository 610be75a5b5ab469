// meeting-detect.log: the line format, the payload's escaping and cut, and
// the file's rules on disk (no links, a lock that loses rather than waits,
// the cap keeping whole lines, two processes that never interleave).
#include "klovi/app/meeting/meeting_detect_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "klovi/platform/clock.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using klovi::testing::readFile;
using klovi::testing::writeFile;

constexpr const char* kStamp = "2026-12-27T19:30:05Z";
// The same instant as kStamp, in Unix seconds. The two have to be changed together, because
// expected lines are built from either one.
const auto kAt = platform::fromUnixSeconds(1'798'399'805);

// The file tests below build their expected text with the code's own formatter, so the format
// itself is checked just in the next test, against literal strings.
std::string lineFor(std::string_view payload) { return MeetingDetectLog::line(payload, kAt); }

// The limit is 4096 bytes of payload: exactly 4096 pass unmarked, 5000 are cut and get an ellipsis
// and "[cut]". Line breaks turn into the two characters of their escape, but a backslash stays
// single, so the escaping can't be reversed with certainty. In the last case the lone first byte
// of the split character becomes U+FFFD, which keeps the line valid UTF-8.
TEST(MeetingDetectLogTextTest, PayloadsAreStampedSingleLineAndCut) {
  const std::string ascii4096(4096, 'a');
  // Byte 4096 (the last one kept) is the first byte of "é".
  const std::string splitChar = std::string(4095, 'a') + "\xC3\xA9" + "tail";
  const struct {
    std::string payload;
    std::string line;
  } cases[] = {
      {"armed holders=- devices=-", std::string(kStamp) + " armed holders=- devices=-\n"},
      {"a\r\nb", std::string(kStamp) + " a\\r\\nb\n"},
      {"back\\slash", std::string(kStamp) + " back\\slash\n"},
      {ascii4096, std::string(kStamp) + " " + ascii4096 + "\n"},
      {std::string(5000, 'b'),
       std::string(kStamp) + " " + std::string(4096, 'b') + "\xE2\x80\xA6[cut]\n"},
      {splitChar,
       std::string(kStamp) + " " + std::string(4095, 'a') + "\xEF\xBF\xBD\xE2\x80\xA6[cut]\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(lineFor(c.payload), c.line) << c.payload.substr(0, 20);
}

TEST(MeetingDetectLogTextTest, VerdictsHoldersAndDevicesHaveTheirWords) {
  // A dash stands both for no attribution given and for a list of holders that is empty;
  // "unavailable" is kept for an attribution that could not be made.
  EXPECT_EQ(MeetingDetectLog::holdersText(std::nullopt), "-");
  EXPECT_EQ(MeetingDetectLog::holdersText(MicAttribution::unavailable()), "unavailable");
  EXPECT_EQ(MeetingDetectLog::holdersText(MicAttribution::holders({})), "-");
  EXPECT_EQ(
      MeetingDetectLog::holdersText(MicAttribution::holders({"us.zoom.xos", "com.apple.FaceTime"})),
      "com.apple.FaceTime,us.zoom.xos");
  // Devices come out ascending and without repeats, joined by a plus sign, while holders are
  // sorted and joined by commas.
  EXPECT_EQ(MeetingDetectLog::devicesText({73, 41, 73}), "41+73");
  EXPECT_EQ(MeetingDetectLog::devicesText({}), "-");
  // An ignore because of an earlier prompt is worded "latched" and followed by the holders passed
  // in. Other verdicts leave that argument unused: below, "x" appears neither after the prompt nor
  // after the ignore reason.
  const auto prompted = MeetingDetectVerdict::ignore(MeetingIgnoreReason::alreadyPrompted);
  EXPECT_EQ(MeetingDetectLog::verdictText(prompted, {"us.zoom.xos"}), "latched us.zoom.xos");
  EXPECT_EQ(MeetingDetectLog::verdictText(prompted, {}), "latched -");
  EXPECT_EQ(MeetingDetectLog::verdictText(MeetingDetectVerdict::prompt("us.zoom.xos"), {"x"}),
            "prompt us.zoom.xos");
  EXPECT_EQ(MeetingDetectLog::verdictText(
                MeetingDetectVerdict::ignore(MeetingIgnoreReason::micHeldByKlovi), {"x"}),
            "ignore mic-held-by-klovi");
  EXPECT_EQ(MeetingDetectLog::payload("prompt us.zoom.xos",
                                      MicAttribution::holders({"us.zoom.xos"}), {3}),
            "prompt us.zoom.xos holders=us.zoom.xos devices=3");
}

class MeetingDetectLogFileTest : public ::testing::Test {
 protected:
  // A folder below the temporary one that does not exist yet, so the first append has to make it.
  // Tests that need a file in place beforehand create it themselves.
  std::string state() const { return dir_.path() + "/state"; }
  std::string file() const { return state() + "/meeting-detect.log"; }
  MeetingDetectLog log() {
    return MeetingDetectLog(platform::FileSystem::posix(), state(), [] { return kAt; });
  }

  klovi::testing::TempDir dir_;
};

TEST_F(MeetingDetectLogFileTest, AppendsMakeAPrivateFolderAndFile) {
  auto writer = log();
  EXPECT_TRUE(writer.append("armed holders=- devices=-"));
  EXPECT_TRUE(writer.append("disarmed holders=- devices=-"));
  EXPECT_EQ(readFile(file()),
            lineFor("armed holders=- devices=-") + lineFor("disarmed holders=- devices=-"));
  struct stat folder {};
  ASSERT_EQ(::stat(state().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  struct stat status {};
  ASSERT_EQ(::stat(file().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(MeetingDetectLogFileTest, ALinkIsNeverWrittenThrough) {
  ::mkdir(state().c_str(), 0700);
  const std::string target = dir_.path() + "/elsewhere";
  // The target exists and can be written, so following the link would succeed and change "keep".
  writeFile(target, "keep\n");
  ASSERT_EQ(::symlink(target.c_str(), file().c_str()), 0);
  EXPECT_FALSE(log().append("armed holders=- devices=-"));
  EXPECT_EQ(readFile(target), "keep\n");
}

TEST_F(MeetingDetectLogFileTest, ALockHeldByAnotherWriterLosesTheLineWithoutWaiting) {
  auto writer = log();
  ASSERT_TRUE(writer.append("armed holders=- devices=-"));
  // A second open of the same file within this process. The lock has to belong to the open file
  // and not to the process, or tryLock here would not stand in the writer's way.
  auto other = platform::FileSystem::posix().open(file(), {.read = true});
  ASSERT_TRUE(other);
  ASSERT_TRUE((*other)->tryLock());
  EXPECT_FALSE(writer.append("ignore mic-not-live holders=- devices=-"));
  ASSERT_TRUE((*other)->unlock());
  EXPECT_TRUE(writer.append("disarmed holders=- devices=-"));
  // The refused line is gone for good: it is not held back and written with the next append.
  EXPECT_EQ(readFile(file()),
            lineFor("armed holders=- devices=-") + lineFor("disarmed holders=- devices=-"));
}

TEST_F(MeetingDetectLogFileTest, PastTheCapOnlyTheWholeLinesOfTheRecentHalfStay) {
  ::mkdir(state().c_str(), 0700);
  const std::string payload = "ignore mic-not-live holders=- devices=-";
  const std::string line = lineFor(payload);
  // Lines of 100 bytes, then room for the appended line to end at 262,150.
  std::string before;
  int n = 0;
  // The appended line has 61 bytes, so the rows may fill 262,089. The loop ends with 2,620 rows,
  // or 262,000 bytes.
  while (before.size() + 100 <= 262'150 - line.size()) {
    std::string row = "row " + std::to_string(n++);
    row.resize(99, '.');
    before += row + "\n";
  }
  // The filler takes the remaining 89 bytes, 88 of them x and one the line break. It needs at
  // least one byte left over, so a payload of another length may call for another row size.
  before += std::string(262'150 - line.size() - before.size() - 1, 'x') + "\n";
  writeFile(file(), before);
  ASSERT_TRUE(log().append(payload));
  const std::string full = before + line;
  ASSERT_EQ(full.size(), 262'150u);
  // Six bytes over the cap, so the window starts at byte 6. The first line break from the window's
  // middle on is at 131,093, byte 131,099 of the full text, and what stays starts with row 1311:
  // 131,050 bytes.
  const std::string window = full.substr(full.size() - 262'144);
  const std::size_t feed = window.find('\n', 131'072);
  EXPECT_EQ(readFile(file()), window.substr(feed + 1));
  EXPECT_TRUE(readFile(file()).ends_with(line));
}

// Here the first line break past the middle is the one that ends the new line, and cutting behind
// it would leave nothing. The new line is kept whole instead, and the unbroken old text goes.
TEST_F(MeetingDetectLogFileTest, PastTheCapWithoutALineBreakOnlyTheNewLineStays) {
  ::mkdir(state().c_str(), 0700);
  writeFile(file(), std::string(300'000, 'z'));
  ASSERT_TRUE(log().append("armed holders=- devices=-"));
  EXPECT_EQ(readFile(file()), lineFor("armed holders=- devices=-"));
}

// Appends `count` lines of its own tag; the exit status is 0.
int writeLines(const std::vector<std::string>& args) {
  // The arguments are the state folder, the tag and the number of lines, in that order. The result
  // of append is dropped below because a line lost to the other process's lock is expected.
  MeetingDetectLog writer(platform::FileSystem::posix(), args[0], [] { return kAt; });
  const int count = std::stoi(args[2]);
  for (int i = 0; i < count; ++i) {
    (void)writer.append(args[1] + " " + std::to_string(i) + " " + std::string(200, 'p'));
  }
  return 0;
}

// Initialised with the file's other statics, so the role is registered before a test runs.
const bool kRoles = klovi::testing::addChildRoles({{"meeting-log-writer", writeLines}});

TEST_F(MeetingDetectLogFileTest, TwoProcessesNeverInterleaveTheirLines) {
  (void)kRoles;
  auto first = klovi::testing::ChildProcess::inRole("meeting-log-writer", {state(), "one", "2000"});
  auto second =
      klovi::testing::ChildProcess::inRole("meeting-log-writer", {state(), "two", "2000"});
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
  // Read after both processes have ended. Mixed lines would show as a wrong tag or as padding that
  // is not exactly 200 characters.
  std::istringstream lines(readFile(file()));
  std::string line;
  int whole = 0;
  while (std::getline(lines, line)) {
    ++whole;
    std::istringstream fields(line);
    std::string stamp, tag, index, padding;
    fields >> stamp >> tag >> index >> padding;
    EXPECT_EQ(stamp, kStamp) << line;
    EXPECT_TRUE(tag == "one" || tag == "two") << line;
    EXPECT_EQ(padding, std::string(200, 'p')) << line;
  }
  // The exact number can't be foretold: a busy lock loses lines, and 4,000 lines of some 230 bytes
  // go far past the cap, so older ones are cut away. This check keeps an empty file from passing
  // with nothing compared.
  EXPECT_GT(whole, 0);
}

}  // namespace
}  // namespace klovi::app
