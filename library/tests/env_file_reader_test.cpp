/*
 * Checks how KEY=VALUE text becomes a map, which keys are refused and what comes of files that
 * cannot be read as text. The table tests hand text straight to parseContents, while the fixture's
 * tests go through readText, parse and configuredNotesDir on real files in a temporary folder.
 * Refused keys leave by a separate channel, a callback or a RefusalLog, so a denied line is
 * missing from the map without stopping the lines after it.
 */
#include "klovi/library/env_file_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "klovi/library/env_file_deny_list.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::library {
namespace {

using Values = EnvFileReader::Values;

struct Case {
  std::string text;
  Values expected;
};

// Throws refusals away, so a denied key would show here only as a missing entry.
Values parseQuietly(std::string_view text, std::string_view home = "/home/u") {
  return EnvFileReader::parseContents(text, "label", home, [](const Refusal&) {});
}

TEST(EnvFileReader, LineGrammarTable) {
  // Keys hold upper-case letters, digits and underscores and do not start with a digit, which is
  // why "FOO " before a spaced equals sign and a key led by a byte order mark both lose their
  // line. Quotes come off only as a pair around the whole value: a trailing note or a lone quote
  // leaves them in. Backslash escapes are undone in double quotes but kept in single ones. For a
  // repeated key the first non-empty value wins, so "A=" then "A=x" gives x, and "A=x" then "A=y"
  // also gives x.
  const std::vector<Case> cases = {
      {"export FOO=bar", {{"FOO", "bar"}}},
      {"export\tFOO=bar", {{"FOO", "bar"}}},
      {"export  \t FOO=bar", {{"FOO", "bar"}}},
      {"export FOO\nexport\n", {}},
      {" \t\v\fFOO=bar", {{"FOO", "bar"}}},
      {"FOO = bar", {}},
      {"FOO=a=b", {{"FOO", "a=b"}}},
      {"FOO=bar # note", {{"FOO", "bar # note"}}},
      {"FOO=\"bar\" # note", {{"FOO", "\"bar\" # note"}}},
      {"FOO=\"open", {{"FOO", "\"open"}}},
      {"FOO=\"", {{"FOO", "\""}}},
      {"FOO=\"\"", {{"FOO", ""}}},
      {"FOO='a\\\"b'", {{"FOO", "a\\\"b"}}},
      {"FOO=\"a\\\"b\\\\c\"", {{"FOO", "a\"b\\c"}}},
      // The escaped quote first, so that \\\" reads as a backslash and a quote.
      {"A=\"say \\\"hi\\\" \\\\ and \\\\\\\"\"", {{"A", "say \"hi\" \\ and \\\""}}},
      {"FOO=bar\r\nBAZ=q\r\r\n", {{"FOO", "bar"}, {"BAZ", "q\r"}}},
      {"# FOO=1\n\n   # BAR=2\nBAZ=3", {{"BAZ", "3"}}},
      {"foo=1\n1FOO=2\nFO-O=3\nF.O=4\nFÖ=5\nOK_9=6", {{"OK_9", "6"}}},
      {"exportFOO=1\nexport=2", {}},
      {"A=\nA=x", {{"A", "x"}}},
      {"A=x\nA=y", {{"A", "x"}}},
      {"A=x\nA=", {{"A", "x"}}},
      {"\xEF\xBB\xBF"
       "FOO=1\nBAR=2",
       {{"BAR", "2"}}},
      {"PATHS=1\nLD=2", {{"PATHS", "1"}, {"LD", "2"}}},
      {"NOEQUALS\n=1\nX=1", {{"X", "1"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseQuietly(c.text), c.expected) << "text: " << c.text;
  }
}

TEST(EnvFileReader, HomeExpansionOfValues) {
  // Only a leading "~/" or "$HOME/" is replaced, so a bare "~", "~bob/x" and "${HOME}/x" stay as
  // written. Expansion sees the value after its quotes are gone, so unlike in a shell even the
  // single-quoted '~/s' is expanded.
  EXPECT_EQ(parseQuietly("A=~/notes\nB=$HOME/notes\nC=~\nD=$HOME\nE=~bob/x\nF=${HOME}/x\n"
                         "G=\"~/q\"\nH='~/s'\nI=\"$HOME/r\"",
                         "/Users/u"),
            (Values{{"A", "/Users/u/notes"},
                    {"B", "/Users/u/notes"},
                    {"C", "~"},
                    {"D", "$HOME"},
                    {"E", "~bob/x"},
                    {"F", "${HOME}/x"},
                    {"G", "/Users/u/q"},
                    {"H", "/Users/u/s"},
                    {"I", "/Users/u/r"}}));
  // A slash at the end of the home folder is not doubled: "/" and "/notes" join to "/notes", not
  // "//notes".
  EXPECT_EQ(EnvFileReader::expandLeadingHome("~/notes", "/"), "/notes");
  EXPECT_EQ(EnvFileReader::expandLeadingHome("$HOME/notes", "/Users/u/"), "/Users/u/notes");
  // With no home known the text stays as it is; replacing "~" by nothing would point at "/notes"
  // in the root folder.
  EXPECT_EQ(EnvFileReader::expandLeadingHome("~/notes", ""), "~/notes");
}

TEST(EnvFileReader, DeniedKeysAreRefusedWithTheirLine) {
  std::vector<Refusal> refusals;
  const auto values = EnvFileReader::parseContents(
      "A=1\npath=x\nPATH=/x\nLD_PRELOAD=y\nDYLD_=z\nIFS=1\nB=2\n", "/tmp/env", "/h",
      [&](const Refusal& r) { refusals.push_back(r); });
  EXPECT_EQ(values, (Values{{"A", "1"}, {"B", "2"}}));
  ASSERT_EQ(refusals.size(), 4u);
  EXPECT_EQ(refusals[0], (Refusal{"/tmp/env", 3, "PATH"}));
  EXPECT_EQ(refusals[0].message(), "klovi: /tmp/env:3: refused shell-sensitive variable 'PATH'");
  EXPECT_EQ(refusals[1], (Refusal{"/tmp/env", 4, "LD_PRELOAD"}));
  EXPECT_EQ(refusals[2], (Refusal{"/tmp/env", 5, "DYLD_"}));
  EXPECT_EQ(refusals[3], (Refusal{"/tmp/env", 6, "IFS"}));
}

TEST(EnvFileDenyList, ExactNamesAndPrefixes) {
  // "LD_" and "DYLD_" are denied as prefixes, even with nothing after them; the other names have
  // to match in full.
  for (const char* key : {"PATH", "IFS", "BASH_ENV", "ENV", "CDPATH", "SHELLOPTS", "PS4",
                          "PROMPT_COMMAND", "LD_", "LD_LIBRARY_PATH", "DYLD_INSERT", "DYLD_"}) {
    EXPECT_TRUE(EnvFileDenyList::isDenied(key)) << key;
  }
  // The match is case-sensitive, and "LD" without its underscore is not the prefix. HOME is
  // allowed, so a file may set it, and defaultHome then prefers that value.
  for (const char* key : {"PATHX", "XPATH", "LD", "path", "HOME", "TMPDIR", "ENVX", "ld_x", ""}) {
    EXPECT_FALSE(EnvFileDenyList::isDenied(key)) << key;
  }
}

TEST(RefusalLog, ReportsEachFileAndKeyOnceAndAtMost64) {
  std::vector<std::string> lines;
  RefusalLog log([&](std::string_view line) { lines.emplace_back(line); });
  for (int i = 1; i <= 10; ++i) log.logOnce({"/a/env", i, "PATH"});
  log.logOnce({"/b/env", 2, "PATH"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "klovi: /a/env:1: refused shell-sensitive variable 'PATH'\n");
  EXPECT_EQ(lines[1], "klovi: /b/env:2: refused shell-sensitive variable 'PATH'\n");
  // Each of these is a new file, so only the cap can hold them back. The two lines logged above
  // count towards it.
  for (int i = 0; i < 100; ++i) log.logOnce({"/c/" + std::to_string(i), 1, "IFS"});
  EXPECT_EQ(lines.size(), RefusalLog::kMaxReported);
}

class EnvFileReaderFileTest : public ::testing::Test {
 protected:
  std::optional<std::string> read(const std::string& name) {
    return EnvFileReader::readText(platform::FileSystem::posix(), dir_ / name);
  }
  klovi::testing::TempDir dir_;
  // For tests that must pass a log but do not look at what it gets.
  RefusalLog refusals_ = RefusalLog::writingTo(stderr);
};

TEST_F(EnvFileReaderFileTest, RefusalsOfEveryReadGoToTheLogItIsGiven) {
  klovi::testing::writeFile(dir_ / "env", "A=1\nPATH=/evil\n");
  std::vector<std::string> lines;
  RefusalLog log([&](std::string_view line) { lines.emplace_back(line); });
  auto& fs = platform::FileSystem::posix();
  // All three calls share one log. parse and configuredNotesDir read the same file, so its PATH
  // line is reported once, and the later IFS line comes from text that was never in a file but
  // carries the label "text".
  EXPECT_EQ(EnvFileReader::parse(fs, dir_ / "env", "/h", log), (EnvFileReader::Values{{"A", "1"}}));
  (void)EnvFileReader::configuredNotesDir(fs, dir_ / "env", "/h", log);
  (void)EnvFileReader::parseContents("IFS=x\n", "text", "/h", log);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "klovi: " + (dir_ / "env") + ":2: refused shell-sensitive variable 'PATH'\n",
                       "klovi: text:1: refused shell-sensitive variable 'IFS'\n"}));
}

TEST_F(EnvFileReaderFileTest, ReadsUpToTheCapAndNoMore) {
  klovi::testing::writeFile(dir_ / "exact", std::string(EnvFileReader::kReadCap, 'a'));
  klovi::testing::writeFile(dir_ / "over", std::string(EnvFileReader::kReadCap + 1, 'a'));
  ASSERT_TRUE(read("exact"));
  EXPECT_EQ(read("exact")->size(), EnvFileReader::kReadCap);
  // One byte over the cap gives no text at all, not the first kReadCap bytes, which could end in a
  // half-read value.
  EXPECT_FALSE(read("over"));
}

TEST_F(EnvFileReaderFileTest, UnreadableShapesReadAsEmpty) {
  // The bytes FF and FE never occur in valid UTF-8, so the whole file is rejected, not just the
  // value that holds them.
  klovi::testing::writeFile(dir_ / "bad-utf8", "A=\xff\xfe\n");
  ASSERT_EQ(::mkdir((dir_ / "folder").c_str(), 0700), 0);
  auto& fs = platform::FileSystem::posix();
  EXPECT_FALSE(read("bad-utf8"));
  EXPECT_FALSE(read("folder"));
  EXPECT_FALSE(read("missing"));
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(read("fifo")) << "a FIFO, never waited on";
  // parse turns a missing text into an empty map, so its callers cannot tell an unreadable file
  // from an empty one.
  EXPECT_TRUE(EnvFileReader::parse(fs, dir_ / "bad-utf8", "/h", refusals_).empty());
  EXPECT_TRUE(EnvFileReader::parse(fs, dir_ / "missing", "/h", refusals_).empty());
}

TEST_F(EnvFileReaderFileTest, FollowsALinkToTheFileAndFindsTheNotesFolder) {
  klovi::testing::writeFile(dir_ / "real", "KLOVI_NOTES_DIR=\"~/Vault\"\n");
  // The env file may be a symbolic link, unlike the hidden-notes list, which refuses one.
  ASSERT_EQ(::symlink((dir_ / "real").c_str(), (dir_ / "env").c_str()), 0);
  klovi::testing::writeFile(dir_ / "empty", "KLOVI_NOTES_DIR=\n");
  auto& fs = platform::FileSystem::posix();
  EXPECT_EQ(EnvFileReader::configuredNotesDir(fs, dir_ / "env", "/home/u", refusals_),
            "/home/u/Vault");
  // An empty setting counts as no setting, so the caller gets nullopt, not an empty path.
  EXPECT_EQ(EnvFileReader::configuredNotesDir(fs, dir_ / "empty", "/home/u", refusals_),
            std::nullopt);
  EXPECT_EQ(EnvFileReader::configuredNotesDir(fs, dir_ / "missing", "/home/u", refusals_),
            std::nullopt);
}

TEST(EnvFileReader, DefaultHomePrefersHomeOfTheMapEvenWhenEmpty) {
  platform::FixedEnvironment system({}, "/from/passwd");
  EXPECT_EQ(EnvFileReader::defaultHome({{"HOME", "/from/env"}}, system), "/from/env");
  // An empty HOME in the map still beats the system's answer; only a map without the key falls
  // back. The empty result then makes expandLeadingHome leave values alone.
  EXPECT_EQ(EnvFileReader::defaultHome({{"HOME", ""}}, system), "");
  EXPECT_EQ(EnvFileReader::defaultHome({}, system), "/from/passwd");
}

}  // namespace
}  // namespace klovi::library
