// The settings file as the helper reads it: the grammar from a table of
// lines, and the one value it takes from a real file in a temporary home.
#include "klovi/menubar/env_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::menubar {
namespace {

using Values = std::map<std::string, std::string>;

struct ParseCase {
  const char* name;
  std::string text;
  Values expected;
};

TEST(EnvFileTest, ParsesTheLinesTheApplicationWrites) {
  const std::string home = "/home/ada";
  // Some results follow from the order of the rules. In "KEY =3" the blank belongs to the key,
  // which makes it invalid. A value loses its quotes only when the last character closes them, so
  // a blank after "x" keeps both, and a lone quote cannot be its own partner. Expansion needs the
  // slash: ~/notes becomes /home/ada/notes, but a bare ~ or $HOME comes back as written.
  const ParseCase cases[] = {
      {"tilde", "export KLOVI_STATE_DIR=~/notes\n", {{"KLOVI_STATE_DIR", "/home/ada/notes"}}},
      {"single quotes still expand",
       "KLOVI_STATE_DIR='~/notes'\n",
       {{"KLOVI_STATE_DIR", "/home/ada/notes"}}},
      {"$HOME in double quotes",
       "KLOVI_STATE_DIR=\"$HOME/notes\"\n",
       {{"KLOVI_STATE_DIR", "/home/ada/notes"}}},
      {"escapes, the quote first",
       "A=\"say \\\"hi\\\" \\\\ and \\\\\\\"\"\n",
       {{"A", "say \"hi\" \\ and \\\""}}},
      {"an empty value is filled later",
       "KLOVI_STATE_DIR=\nKLOVI_STATE_DIR=/srv/state\n",
       {{"KLOVI_STATE_DIR", "/srv/state"}}},
      {"the first set value stays",
       "KLOVI_STATE_DIR=/one\nKLOVI_STATE_DIR=/two\n",
       {{"KLOVI_STATE_DIR", "/one"}}},
      {"denied names are dropped, look-alikes kept",
       "PATH=/x\nPS4=+\nLD_PRELOAD=/evil.so\nDYLD_INSERT_LIBRARIES=/x\nPATHX=1\nXLD_=2\n",
       {{"PATHX", "1"}, {"XLD_", "2"}}},
      {"keys that are no shell names", "lower=1\n1ABC=2\nKEY =3\n_OK=4\n", {{"_OK", "4"}}},
      {"blanks, export and a tab", "   export\tFOO=1\n", {{"FOO", "1"}}},
      {"a longer word than export stays in the key", "exported FOO=1\nexport\n", {}},
      {"CRLF reads as LF", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"comments only whole lines", "# A=1\nB=x # y\n", {{"B", "x # y"}}},
      {"a quoted value with a blank after it keeps all", "A=\"x\" \n", {{"A", "\"x\" "}}},
      {"two double quotes are empty, one stays", "A=\"\"\nB=\"\n", {{"A", ""}, {"B", "\""}}},
      {"further = belong to the value", "A=b=c\n", {{"A", "b=c"}}},
      {"lone tilde, braces and other users stay",
       "A=~\nB=${HOME}/x\nC=~bob/x\nD=$HOME\n",
       {{"A", "~"}, {"B", "${HOME}/x"}, {"C", "~bob/x"}, {"D", "$HOME"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EnvFile::parse(c.text, home), c.expected) << c.name;
  }
  // A home with a trailing slash gives one slash.
  EXPECT_EQ(EnvFile::parse("A=~/notes\n", "/home/ada/"), (Values{{"A", "/home/ada/notes"}}));
}

TEST(EnvFileTest, KeysAndSpacesFollowTheShell) {
  for (const char* good : {"A", "_", "KLOVI_STATE_DIR", "A1_B"}) {
    EXPECT_TRUE(EnvFile::isValidKey(good)) << good;
  }
  // The rule is narrower than a shell's own, which would take "a": upper-case ASCII letters,
  // digits and underscores pass, with no digit in front.
  for (const char* bad : {"", "a", "1A", "A-B", "A B", "Ä"}) {
    EXPECT_FALSE(EnvFile::isValidKey(bad)) << bad;
  }
  // PATH and its like are matched whole, so PATHX passes below. LD_ and DYLD_ are matched as
  // prefixes: LD_ alone is denied, while LD lacks the underscore and XLD_ does not begin with it.
  for (const char* denied : {"PATH", "IFS", "BASH_ENV", "ENV", "CDPATH", "SHELLOPTS", "PS4",
                             "PROMPT_COMMAND", "LD_", "LD_LIBRARY_PATH", "DYLD_X"}) {
    EXPECT_TRUE(EnvFile::isDenied(denied)) << denied;
  }
  for (const char* allowed : {"PATHX", "XLD_", "ENVIRONMENT", "path", "LD"}) {
    EXPECT_FALSE(EnvFile::isDenied(allowed)) << allowed;
  }
  // A carriage return counts as a space but a newline does not, since it ends the line. The cast
  // prints the character's code, as most of these would be invisible in a failure message.
  for (char c : {' ', '\t', '\v', '\f', '\r'}) EXPECT_TRUE(EnvFile::isSpace(c)) << int(c);
  for (char c : {'\n', 'a', '\0'}) EXPECT_FALSE(EnvFile::isSpace(c)) << int(c);
}

// The constructor makes the settings folder but not the file, so each test starts from a home
// without settings and puts its own kind of file in place.
class EnvFileReadTest : public ::testing::Test {
 protected:
  EnvFileReadTest() { std::filesystem::create_directories(tmp_ / "home/.config/klovi"); }
  std::string settings() const { return tmp_ / "home/.config/klovi/env"; }
  std::optional<std::string> read() {
    return readEnvFileVar(platform::FileSystem::posix(), tmp_ / "home", "KLOVI_STATE_DIR");
  }
  klovi::testing::TempDir tmp_;
};

// No value and an empty value are different answers: a missing file or key gives nullopt, while a
// key with nothing after the = gives an empty string.
TEST_F(EnvFileReadTest, TheValueComesFromTheUsersFileAndMayBeEmpty) {
  EXPECT_EQ(read(), std::nullopt) << "no file";
  klovi::testing::writeFile(settings(), "OTHER=1\n");
  EXPECT_EQ(read(), std::nullopt) << "no such key";
  klovi::testing::writeFile(settings(), "KLOVI_STATE_DIR=\n");
  EXPECT_EQ(read(), "");
  klovi::testing::writeFile(settings(), "KLOVI_STATE_DIR=~/state\n");
  EXPECT_EQ(read(), tmp_ / "home/state");
  // A settings file kept elsewhere and linked in place is read.
  klovi::testing::writeFile(tmp_ / "kept-env", "KLOVI_STATE_DIR=/kept\n");
  // The name must be free first, because create_symlink throws when something already stands
  // there.
  std::filesystem::remove(settings());
  std::filesystem::create_symlink(tmp_ / "kept-env", settings());
  EXPECT_EQ(read(), "/kept");
}

TEST_F(EnvFileReadTest, AnOddFileReadsAsNone) {
  klovi::testing::writeFile(settings(), "KLOVI_STATE_DIR=/bad\xff\n");
  EXPECT_EQ(read(), std::nullopt) << "not UTF-8";
  // The value sits in the first 21 bytes, well before the filler, and the file is kReadCap + 21
  // bytes long. Getting nullopt rather than /big shows that a file too long is refused whole, not
  // cut at the cap.
  klovi::testing::writeFile(settings(),
                            "KLOVI_STATE_DIR=/big\n" + std::string(EnvFile::kReadCap, '#'));
  EXPECT_EQ(read(), std::nullopt) << "past the cap";
  std::filesystem::remove(settings());
  std::filesystem::create_directory(settings());
  EXPECT_EQ(read(), std::nullopt) << "a folder";
  std::filesystem::remove(settings());
  // This has to be an ASSERT: if no FIFO were made, the read would find no file and give the same
  // nullopt, and the check would pass without testing anything. A plain blocking open would hang
  // here, as nothing writes to the FIFO.
  ASSERT_EQ(::mkfifo(settings().c_str(), 0600), 0);
  EXPECT_EQ(read(), std::nullopt) << "a FIFO, never waited on";
}

}  // namespace
}  // namespace klovi::menubar
