// The month-file grammar from tables of lines and texts, and the guarded
// read of a month file over a real folder with links, folders and an
// oversize file.
#include "klovi/voice/quick_notes/month_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "klovi/testing/temp_dir.h"
#include "quick_notes/month_file_scanner.h"

namespace klovi::voice {
namespace {

using Line = MonthFile::Line;
using Heading = MonthFile::DayHeading;
using BulletLine = MonthFile::BulletLine;
using Blank = MonthFile::Blank;
using Other = MonthFile::Other;

TEST(MonthFileTest, LinesAreClassified) {
  // A heading may be indented by up to three spaces but not by a tab, and needs a gap after ## and
  // a strict date with nothing after it but blanks. A bullet's hour may have one digit and is
  // padded, so 9:05 gives 09:05; its minutes need two. A carriage return is not a blank here: it
  // stays in a bullet's text and spoils a heading.
  const struct {
    std::string line;
    Line kind;
  } cases[] = {
      {"", Blank{}},
      {" \t ", Blank{}},
      {"## 2026-12-16", Heading{"2026-12-16"}},
      {"   ##\t2026-12-16 \t", Heading{"2026-12-16"}},
      {"    ## 2026-12-16", Other{}},
      {"### 2026-12-16", Other{}},
      {"##2026-12-16", Other{}},
      {"## 2026-12-16 x", Other{}},
      {"## 2026-1-16", Other{}},
      {"# Quick notes \u2014 2026-12", Other{}},
      {"- 09:05 hi", BulletLine{"09:05", "hi"}},
      {"- 9:05 hi", BulletLine{"09:05", "hi"}},
      {"-\t14:30  two  words  ", BulletLine{"14:30", "two  words  "}},
      {"- 9:5 hi", Other{}},
      {"- 123:45 hi", Other{}},
      {"- 09:05", Other{}},
      {"- 09:05 ", Other{}},
      {"- 09:05hi", Other{}},
      {"-09:05 hi", Other{}},
      {"* 09:05 hi", Other{}},
      {"- 09:05 # - not a heading", BulletLine{"09:05", "# - not a heading"}},
      {"- 09:05  ", BulletLine{"09:05", " "}},
      {"- 09:05 a\r", BulletLine{"09:05", "a\r"}},
      {"## 2026-12-16\r", Other{}},
      {"   ", Blank{}},
      {"\t## 2026-12-16", Other{}},
      {"- 09:05 \xff\xfe", BulletLine{"09:05", "\xff\xfe"}},
      {"\xff\xfe", Other{}},
      {"prose", Other{}},
  };
  for (const auto& c : cases) EXPECT_EQ(MonthFile::classify(c.line), c.kind) << c.line;
}

TEST(MonthFileTest, BulletsCarryTheHeadingInForceAndProseClearsIt) {
  // The blank lines leave the heading in force, while "a paragraph" clears it, so the 15:00 bullet
  // has an empty day until the next heading sets one.
  const std::string text =
      "# Quick notes \u2014 2026-12\n\n## 2026-12-16\n\n- 09:05 first\n- 14:30 second\n"
      "a paragraph\n- 15:00 orphan\n\n## 2026-12-17\n- 8:01 next\n";
  const std::vector<MonthFile::Bullet> expected = {{"2026-12-16", "09:05", "first"},
                                                   {"2026-12-16", "14:30", "second"},
                                                   {"", "15:00", "orphan"},
                                                   {"2026-12-17", "08:01", "next"}};
  EXPECT_EQ(MonthFile::parseBullets(text), expected);
}

// A file read a piece at a time, cut anywhere (inside a heading, a time, a
// text, a long prose line, a line feed), gives the bullets, their places
// and the day in force at the end that the whole text gives.
struct Seen {
  // Owned copies, because the scanner hands out views and the results are compared after it is
  // gone.
  std::string day, time, text;
  std::uint64_t offset;
  std::size_t length;
  friend bool operator==(const Seen&, const Seen&) = default;
};

TEST(MonthFileTest, AScanInPiecesGivesWhatTheWholeTextGives) {
  // The 300-byte prose line forces a long line to span many small pieces. The two non-UTF-8 bytes
  // make a prose line, which is why the 16:00 bullet below it has no day. The last heading has no
  // line feed, so it counts just if finish() closes the open line.
  const std::string text =
      "# Quick notes \u2014 2026-12\n\n   ##\t2026-12-16 \n\n- 9:05 caf\u00e9\n" +
      std::string(300, 'p') + "\n## 2026-12-17\n-\t14:30  two words \n" +
      "- 15:00  \n\xff\xfe\n- 16:00 under prose\n## 2026-12-18";
  auto scan = [&](std::size_t piece) {
    std::vector<Seen> seen;
    internal::MonthFileScanner scanner([&](std::string_view day, std::string_view time,
                                           std::string_view text, std::uint64_t offset,
                                           std::size_t length) {
      seen.push_back({std::string(day), std::string(time), std::string(text), offset, length});
    });
    // substr clamps at the end of the text, so the last piece may be shorter.
    for (std::size_t at = 0; at < text.size(); at += piece) {
      scanner.add(std::string_view(text).substr(at, piece));
    }
    // The pair's constructor takes seen by reference and copies it after finish() has run, so a
    // bullet reported by finish() would be included whichever argument is evaluated first.
    return std::pair(seen, scanner.finish());
  };
  const std::size_t under = text.find("- 16:00");
  // Offsets and lengths describe the raw line in bytes, without its line feed, though the time is
  // normalised. "- 9:05 " is 7 bytes and "café" 5, which makes 12, while the time reads 09:05.
  const std::vector<Seen> expected = {
      {"2026-12-16", "09:05", "caf\u00e9", text.find("- 9:05"), 12},
      {"2026-12-17", "14:30", "two words ", text.find("-\t14:30"), 19},
      {"2026-12-17", "15:00", " ", text.find("- 15:00"), 9},
      {"", "16:00", "under prose", under, 19},
  };
  // A piece of one byte cuts at every place there is; the largest hands over the text in one go.
  for (std::size_t piece = 1; piece <= text.size(); ++piece) {
    EXPECT_EQ(scan(piece), std::pair(expected, std::string("2026-12-18"))) << piece;
  }
}

TEST(MonthFileTest, TrailingDayIsTheHeadingStillInForce) {
  // The result is the day a bullet appended to the text would fall under. Blank lines and bullets
  // keep it, a later heading replaces it, and prose clears it even without a final line feed.
  const struct {
    std::string text;
    std::string day;
  } cases[] = {
      {"", ""},
      {"# Quick notes \u2014 2026-12\n", ""},
      {"## 2026-12-16\n\n- 09:05 a\n\n", "2026-12-16"},
      {"## 2026-12-16\n- 09:05 a\n## 2026-12-17\n", "2026-12-17"},
      {"## 2026-12-16\n- 09:05 a\nsome prose", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MonthFile::trailingDay(c.text), c.day) << c.text;
}

TEST(MonthFileTest, RemovingTakesExactlyOneMatchingLine) {
  // The same day is headed twice with prose between, so a bullet may be looked for under either
  // heading.
  const std::string text = "# h\n\n## 2026-12-16\n\n- 09:05 a\nmine\n## 2026-12-16\n- 9:30 b\n";
  // The file says 9:30 and the call says 09:30: lines are matched by their parsed time, not by
  // their bytes. What is left keeps its bytes, including the heading that now has no bullets.
  EXPECT_EQ(MonthFile::removingBullet(text, "2026-12-16", "09:30", "b"),
            "# h\n\n## 2026-12-16\n\n- 09:05 a\nmine\n## 2026-12-16\n");
  EXPECT_EQ(MonthFile::removingBullet(text, "2026-12-16", "09:05", "a"),
            "# h\n\n## 2026-12-16\n\nmine\n## 2026-12-16\n- 9:30 b\n");
  // No final line feed: the line and the feed before it go.
  EXPECT_EQ(MonthFile::removingBullet("## 2026-12-16\n- 09:05 a", "2026-12-16", "09:05", "a"),
            "## 2026-12-16");
  // An empty day names a bullet under no heading. With no line feed on either side, nothing
  // remains.
  EXPECT_EQ(MonthFile::removingBullet("- 09:05 a", "", "09:05", "a"), "");

  const std::string twice = "## 2026-12-16\n- 09:05 a\n- 09:05 a\n";
  // Two lines match and nothing tells them apart, so neither is removed.
  EXPECT_EQ(MonthFile::removingBullet(twice, "2026-12-16", "09:05", "a"), std::nullopt);
  EXPECT_EQ(MonthFile::removingBullet(text, "2026-12-17", "09:05", "a"), std::nullopt);
  // The text must match exactly; one trailing space is enough to refuse.
  EXPECT_EQ(MonthFile::removingBullet(text, "2026-12-16", "09:05", "a "), std::nullopt);
  // Under prose the bullet has no day, so it is not the one under the heading.
  EXPECT_EQ(MonthFile::removingBullet("## 2026-12-16\nx\n- 09:05 a\n", "2026-12-16", "09:05", "a"),
            std::nullopt);
}

TEST(MonthFileTest, KeysAreTheWallClockOfTheZone) {
  const auto tokyo = platform::TimeZone::named("Asia/Tokyo");
  ASSERT_TRUE(tokyo);
  // 2026-12-31T15:30:00Z
  const platform::Instant at{std::chrono::seconds(1798731000)};
  // The same instant in two zones: nine hours ahead, 15:30 becomes 00:30 on the next day, which
  // here also changes the month and the year.
  EXPECT_EQ(MonthFile::dayKey(at, platform::TimeZone::utc()), "2026-12-31");
  EXPECT_EQ(MonthFile::timeKey(at, platform::TimeZone::utc()), "15:30");
  EXPECT_EQ(MonthFile::dayKey(at, *tokyo), "2027-01-01");
  EXPECT_EQ(MonthFile::timeKey(at, *tokyo), "00:30");
}

TEST(MonthFileTest, MonthFileNames) {
  // The year may be any four digits, even 0000; the month must run from 01 to 12.
  for (const char* good : {"2026-12.md", "0000-01.md", "2026-09.md"}) {
    EXPECT_TRUE(MonthFile::isMonthFileName(good)) << good;
  }
  // Besides bad months, these are the near names a folder may hold: an editor's backup, a hidden
  // file, an upper-case ending.
  for (const char* bad : {"2026-13.md", "2026-00.md", "2026-1.md", "x2026-12.md", "2026-12.md~",
                          "2026-12.MD", "2026_12.md", "", ".2026-12.md"}) {
    EXPECT_FALSE(MonthFile::isMonthFileName(bad)) << bad;
  }
}

// The root is a subfolder of the temporary one, so tests can put well-named files beside it and
// check that they stay out of reach.
class GuardedReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "quicknotes";
    ASSERT_EQ(::mkdir(root_.c_str(), 0755), 0);
  }
  void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::optional<std::string> read(const std::string& path) {
    return MonthFile::readHardened(path, root_);
  }
  // The same file a piece at a time, and where its first bad byte is.
  std::optional<std::pair<std::string, std::optional<std::uint64_t>>> readInPieces(
      const std::string& path) {
    std::string bytes;
    std::size_t pieces = 0;
    const auto read = MonthFile::readInPieces(platform::FileSystem::posix(), path, root_,
                                              [&](std::string_view piece) {
                                                // Whatever the file's size, a piece stays within
                                                // kPieceBytes, so a caller can count on a bounded
                                                // amount at a time.
                                                EXPECT_LE(piece.size(), MonthFile::kPieceBytes);
                                                bytes += piece;
                                                ++pieces;
                                              });
    if (!read) {
      // A refused file hands over no piece at all, so a caller has nothing to undo.
      EXPECT_EQ(pieces, 0u);
      return std::nullopt;
    }
    EXPECT_EQ(read->size, bytes.size());
    return std::pair{bytes, read->firstBadByte};
  }
  // Reads past the guard, to see the bytes on disk and not the repaired text.
  static std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  klovi::testing::TempDir dir_;
  std::string root_;
};

TEST_F(GuardedReadTest, ReadsOnlyARegularMonthFileDirectlyInTheFolder) {
  write(root_ + "/2026-12.md", "- 09:05 a\n");
  EXPECT_EQ(read(root_ + "/2026-12.md"), "- 09:05 a\n");
  // The folder "sub" does not exist until further down, so this path works because it is
  // normalised as text before the file is opened.
  EXPECT_EQ(read(root_ + "/./sub/../2026-12.md"), "- 09:05 a\n");
  EXPECT_EQ(read(root_ + "//2026-12.md"), "- 09:05 a\n");

  // The file exists and is readable; its name alone rules it out.
  write(root_ + "/2026-13.md", "x\n");
  EXPECT_EQ(read(root_ + "/2026-13.md"), std::nullopt);
  write(dir_ / "2026-11.md", "outside\n");
  EXPECT_EQ(read(dir_ / "2026-11.md"), std::nullopt);
  // Starts with the root's path but normalises to a file outside it, so comparing prefixes would
  // not do.
  EXPECT_EQ(read(root_ + "/../2026-11.md"), std::nullopt);
  ASSERT_EQ(::mkdir((root_ + "/sub").c_str(), 0755), 0);
  write(root_ + "/sub/2026-10.md", "nested\n");
  EXPECT_EQ(read(root_ + "/sub/2026-10.md"), std::nullopt);
  // The link has a valid name directly in the root, and is refused all the same, which keeps the
  // outside file unread.
  ASSERT_EQ(::symlink((dir_ / "2026-11.md").c_str(), (root_ + "/2026-11.md").c_str()), 0);
  EXPECT_EQ(read(root_ + "/2026-11.md"), std::nullopt);
  ASSERT_EQ(::mkdir((root_ + "/2026-09.md").c_str(), 0755), 0);
  EXPECT_EQ(read(root_ + "/2026-09.md"), std::nullopt);
  EXPECT_EQ(read(root_ + "/2026-08.md"), std::nullopt);
  write(root_ + "/2026-07.md", "bad \xff utf-8\n");
  // The bad byte is replaced in the returned text alone; the next check shows the file unchanged.
  EXPECT_EQ(read(root_ + "/2026-07.md"), "bad \uFFFD utf-8\n");
  EXPECT_EQ(readAll(root_ + "/2026-07.md"), "bad \xff utf-8\n");

  // Revealing follows the rules of reading: the link, the nested file, the absent file and the
  // folder are refused here too.
  EXPECT_TRUE(MonthFile::isRevealable(root_ + "/2026-12.md", root_));
  EXPECT_FALSE(MonthFile::isRevealable(root_ + "/2026-11.md", root_));
  EXPECT_FALSE(MonthFile::isRevealable(root_ + "/sub/2026-10.md", root_));
  EXPECT_FALSE(MonthFile::isRevealable(root_ + "/2026-08.md", root_));
  EXPECT_FALSE(MonthFile::isRevealable(root_ + "/2026-09.md", root_));
}

// ASCII ahead of the first other byte is passed over by whole words: a
// character or a bad byte is judged wherever it stands. A bad byte is shown
// replaced and found at its offset; the file keeps it.
TEST_F(GuardedReadTest, UtfEightIsJudgedAtEveryOffset) {
  const std::string path = root_ + "/2026-06.md";
  const std::string r = "\uFFFD";
  struct Bad {
    std::string bytes;
    std::string shown;
  };
  // Starts 0 to 17 put the first non-ASCII byte at each place within two eight-byte words and a
  // little beyond.
  for (std::size_t at = 0; at < 18; ++at) {
    SCOPED_TRACE(at);
    const std::string ascii(at, 'a');
    // Holds a two-byte and a four-byte character, with more ASCII after them.
    const std::string good = ascii + "caf\u00e9 \U0001F642 " + ascii + "\n";
    write(path, good);
    EXPECT_EQ(read(path), good);
    EXPECT_EQ(readInPieces(path), std::pair(good, std::optional<std::uint64_t>()));
    // One mark stands for a lone bad byte, and one for both bytes of a cut-off three-byte
    // character. The encoded surrogate gets three, one for each of its bytes.
    for (const Bad& bad :
         {Bad{"\xff", r}, Bad{"\xc3", r}, Bad{"\xe2\x82", r}, Bad{"\xed\xa0\x80", r + r + r}}) {
      write(path, ascii + bad.bytes + "x\n");
      EXPECT_EQ(read(path), ascii + bad.shown + "x\n");
      EXPECT_EQ(readInPieces(path),
                std::pair(ascii + bad.bytes + "x\n", std::optional<std::uint64_t>(at)));
      // A valid character now comes first, so the bad byte lies beyond the plain ASCII start. Its
      // offset is at + 2 + at, the 2 being the bytes of é: for at = 3 it is 8.
      write(path, ascii + "\u00e9" + ascii + bad.bytes + "\n");
      EXPECT_EQ(read(path), ascii + "\u00e9" + ascii + bad.shown + "\n");
      EXPECT_EQ(readInPieces(path), std::pair(ascii + "\u00e9" + ascii + bad.bytes + "\n",
                                              std::optional<std::uint64_t>(2 * at + 2)));
    }
  }
}

// A note saved is a note shown: nothing past a size is left unread, and a
// read in pieces hands the file over whole.
TEST_F(GuardedReadTest, AFileOfAnySizeIsReadWhole) {
  std::string text = "## 2026-12-16\n";
  // After the 14-byte heading, 83,886 of these bullets bring the text to 8,388,614 bytes, six past
  // 8 MiB, so one line straddles that mark.
  const std::string bullet = "- 09:05 " + std::string(91, 'x') + "\n";  // 100 bytes
  while (text.size() < 8 * 1024 * 1024) text += bullet;
  text += "- 10:00 " + std::string(200, 'y') + "\n";
  while (text.size() < 9 * 1024 * 1024) text += "- 11:00 late\n";
  text += "\xfe after nine MiB\n";
  write(root_ + "/2026-12.md", text);
  const auto whole = readInPieces(root_ + "/2026-12.md");
  ASSERT_TRUE(whole);
  // Compared whole, not by gtest's diff, which megabytes would swamp.
  EXPECT_TRUE(whole->first == text) << whole->first.size() << " of " << text.size() << " bytes";
  // The last line is 17 bytes: the bad byte, 15 of text and the line feed. The bad byte therefore
  // sits 17 from the end.
  EXPECT_EQ(whole->second, text.size() - 17);
  const auto shown = read(root_ + "/2026-12.md");
  ASSERT_TRUE(shown);
  // One bad byte becomes the three bytes of U+FFFD, hence two more.
  EXPECT_EQ(shown->size(), text.size() + 2);
  EXPECT_TRUE(shown->ends_with("- 11:00 late\n\uFFFD after nine MiB\n"));

  // A single line longer than 8 MiB with no line feed, so the read cannot depend on finding one.
  const std::string oneLine(8 * 1024 * 1024 + 10, 'z');
  write(root_ + "/2026-11.md", oneLine);
  const auto single = read(root_ + "/2026-11.md");
  ASSERT_TRUE(single);
  EXPECT_TRUE(*single == oneLine) << single->size() << " of " << oneLine.size() << " bytes";

  write(dir_ / "2026-10.md", "outside\n");
  // Reading in pieces applies the same checks of folder and name; the helper also confirms that no
  // piece was handed over.
  EXPECT_EQ(readInPieces(dir_ / "2026-10.md"), std::nullopt);
  EXPECT_EQ(readInPieces(root_ + "/2026-13.md"), std::nullopt);
}

}  // namespace
}  // namespace klovi::voice
