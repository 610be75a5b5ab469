/*
 * Checks how settings are merged into a shell-style file: lines of other keys stay, the written
 * keys get fresh export lines at the end, and a failed write leaves the old file as it was. Most
 * tests seed a file in a temporary home, write through the fixture's writer, then compare the
 * whole text, the modes and any leftover temporary files. The writer runs on test services whose
 * file system can be told to fail and whose clock is manual. A lock file beside the settings
 * guards every write, so the lock tests take it first themselves.
 */
#include "klovi/app/env/config_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "klovi/app/env/env_lock.h"
#include "klovi/platform/clock_wrapper.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "test_services.h"

namespace klovi::app {
namespace {

using klovi::testing::readFile;
using klovi::testing::writeFile;
using Kind = ConfigWriterError::Kind;
using Op = platform::FaultInjectingFileSystem::Op;

class ConfigWriterTest : public ::testing::Test {
 protected:
  // Makes only the home folder. `.config` stays absent, so that a test can see whether the writer
  // creates it and with what mode.
  ConfigWriterTest() { ::mkdir(home_.c_str(), 0700); }

  std::string configDir() const { return home_ + "/.config/klovi"; }
  std::string envPath() const { return configDir() + "/env"; }
  // Can be called again to reset the file. A failed ASSERT in here leaves only this helper; the
  // calling test goes on.
  void seed(const std::string& text, std::uint32_t mode = 0600) {
    ASSERT_EQ(std::system(("mkdir -p '" + configDir() + "'").c_str()), 0);
    writeFile(envPath(), text);
    ASSERT_EQ(::chmod(envPath().c_str(), mode), 0);
  }
  std::uint32_t modeOf(const std::string& path) {
    struct stat st {};
    // `lstat` doesn't follow links, so the mode is that of the path itself.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  // Counts a link as present even when its target is gone.
  bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }
  std::vector<std::string> tempFiles() {
    std::vector<std::string> found;
    for (const auto& name : klovi::testing::filesBelow(configDir())) {
      // The writer's temporary files carry this mark in their names, so an empty result means that
      // none was left behind.
      if (name.find(".cw-") != std::string::npos) found.push_back(name);
    }
    return found;
  }
  [[nodiscard]] std::expected<void, ConfigWriterError> write(const ConfigWriter::Values& values) {
    return writer_.writeEnv(values, envPath(), home_);
  }

  // The order of these members matters: the home path is built from the temporary folder, the
  // services from the home path, and the writer from the services.
  klovi::testing::TempDir dir_;
  std::string home_ = dir_ / "home";
  testing::TestServices services_{home_};
  ConfigWriter writer_{services_.sys, services_.refusals};
};

TEST_F(ConfigWriterTest, NewFileHoldsOneExportLinePerKeyInKeyOrder) {
  // Given as B then A but written as A then B, so the order of the keys decides, not that of the
  // call.
  ASSERT_TRUE(write({{"B", "2"}, {"A", "1"}}));
  EXPECT_EQ(readFile(envPath()), "export A=\"1\"\nexport B=\"2\"\n");
  EXPECT_EQ(modeOf(envPath()), 0600u);
  EXPECT_EQ(modeOf(home_ + "/.config"), 0700u);
  EXPECT_EQ(modeOf(configDir()), 0700u);
  // The lock file remains after the write, readable only by its owner.
  EXPECT_EQ(modeOf(configDir() + "/.env.lock"), 0600u);
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(ConfigWriterTest, ForeignLinesStayInPlaceAndOwnedLinesGo) {
  // `A=old` and the indented export line both belong to A and go. `A =kept` stays, because the
  // space before the equals sign makes it a different key. The blank lines at the end are dropped,
  // and the new line is added last, not where the old one stood.
  seed("# comment\nA=old\n\texport A=also\nA =kept\nZ=foreign\nnot a line\n\n\n");
  ASSERT_TRUE(write({{"A", "x"}}));
  EXPECT_EQ(readFile(envPath()), "# comment\nA =kept\nZ=foreign\nnot a line\nexport A=\"x\"\n");
}

TEST_F(ConfigWriterTest, EmptyWriteKeepsForeignLinesWithoutTrailingBlanks) {
  // With neither a file nor values, the result is a single line feed rather than an empty file.
  ASSERT_TRUE(write({}));
  EXPECT_EQ(readFile(envPath()), "\n");
  // `B=1` counts as foreign because nothing is being written for B. The blank line in the middle
  // stays; only those at the end are cut.
  seed("# c\n\nB=1\n\n\n");
  ASSERT_TRUE(write({}));
  EXPECT_EQ(readFile(envPath()), "# c\n\nB=1\n");
}

TEST_F(ConfigWriterTest, ValuesAreEscapedAndHomeExpanded) {
  // Line breaks are removed, so `now`, a line feed and `next` join to `nownext`; kept, they would
  // spread one setting over two lines. A leading `~/` and `$HOME` become the home path, but a lone
  // `~` is left as it is.
  ASSERT_TRUE(
      write({{"Q", "say \"hi\" \\ now\nnext\r"}, {"N", "~/Notes"}, {"T", "~"}, {"H", "$HOME/x"}}));
  EXPECT_EQ(readFile(envPath()),
            "export H=\"" + home_ + "/x\"\nexport N=\"" + home_ +
                "/Notes\"\nexport Q=\"say \\\"hi\\\" \\\\ nownext\"\nexport T=\"~\"\n");
  EXPECT_EQ(ConfigWriter::envQuote("a\"b\\c"), "\"a\\\"b\\\\c\"");
}

TEST_F(ConfigWriterTest, RefusedKeysTouchNothing) {
  struct Case {
    std::string key;
    Kind kind;
  };
  for (const auto& c :
       {Case{"PATH", Kind::shellSensitiveKey}, Case{"LD_PRELOAD", Kind::shellSensitiveKey},
        Case{"DYLD_X", Kind::shellSensitiveKey}, Case{"lower", Kind::invalidKey},
        Case{"1A", Kind::invalidKey}, Case{"", Kind::invalidKey}}) {
    // A valid key goes along with each refused one, to show that one bad key stops the whole
    // write.
    const auto result = write({{c.key, "v"}, {"OK", "1"}});
    ASSERT_FALSE(result) << c.key;
    EXPECT_EQ(result.error(), c.kind == Kind::invalidKey
                                  ? ConfigWriterError::invalidKey(c.key)
                                  : ConfigWriterError::shellSensitiveKey(c.key));
  }
  // Not even the folder was made, so the keys are checked before anything on disk is touched.
  EXPECT_FALSE(exists(home_ + "/.config"));
  EXPECT_EQ(ConfigWriterError::shellSensitiveKey("PATH").userText(),
            "Klovi can't save your settings: \"PATH\" is a shell variable Klovi refuses to store "
            "in its settings file. This is a bug in Klovi \u2014 please report it.");
  EXPECT_EQ(ConfigWriterError::invalidKey("a").userText(),
            "Klovi can't save your settings: \"a\" isn't a valid setting name. This is a bug in "
            "Klovi \u2014 please report it.");
}

TEST_F(ConfigWriterTest, AFolderLinkIntoHomeIsWrittenThroughAndOneOutOfHomeIsRefused) {
  const std::string real = home_ + "/real-config";
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((home_ + "/.config").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(real.c_str(), configDir().c_str()), 0);
  // The settings folder is a link, but it leads to a place inside home, so both the settings and
  // the lock file end up in the real folder.
  ASSERT_TRUE(write({{"A", "1"}}));
  EXPECT_EQ(readFile(real + "/env"), "export A=\"1\"\n");
  EXPECT_TRUE(exists(real + "/.env.lock"));

  const std::string outside = dir_ / "outside";
  ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
  ASSERT_EQ(::unlink(configDir().c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), configDir().c_str()), 0);
  const auto refused = write({{"A", "2"}});
  ASSERT_FALSE(refused);
  // The error names the link itself, not the folder it leads to, since the link is what the user
  // has to change.
  EXPECT_EQ(refused.error(), ConfigWriterError::symlinkedParent(configDir()));
  EXPECT_EQ(refused.error().userText(),
            "Klovi can't save your settings: " + configDir() +
                " is a link that leads outside your home folder, and Klovi won't write through "
                "it. Point it at a folder inside your home folder (or move the real folder back) "
                "and try again.");
  EXPECT_FALSE(exists(outside + "/env"));
  // The lock file is checked too: the refusal must come before the lock is created, or the writer
  // would already have left something outside home.
  EXPECT_FALSE(exists(outside + "/.env.lock"));
}

TEST_F(ConfigWriterTest, AFolderOutsideHomeWithoutLinksIsAccepted) {
  // Being outside home is no reason to refuse by itself; only a link leading there is. The missing
  // parent folders are created.
  const std::string elsewhere = dir_ / "elsewhere/deep/env";
  ASSERT_TRUE(writer_.writeEnv({{"A", "1"}}, elsewhere, home_));
  EXPECT_EQ(readFile(elsewhere), "export A=\"1\"\n");
}

TEST_F(ConfigWriterTest, UnsafeFolderPathsAreRefused) {
  // A relative path and one containing `..` are both refused. The detail is the folder part, so
  // `/a/../b/env` gives `/a/../b`.
  for (const std::string path : {"relative/env", "/a/../b/env"}) {
    const auto result = writer_.writeEnv({{"A", "1"}}, path, home_);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().kind(), Kind::unsafeParentPath);
    EXPECT_EQ(result.error().detail(), path.substr(0, path.rfind('/')));
  }
}

TEST_F(ConfigWriterTest, ASettingsFileThatIsALinkIsLeftAlone) {
  seed("A=1\n");
  // Unlike a linked folder, a linked settings file is refused even though its target lies in the
  // same folder.
  ASSERT_EQ(::rename(envPath().c_str(), (configDir() + "/real").c_str()), 0);
  ASSERT_EQ(::symlink((configDir() + "/real").c_str(), envPath().c_str()), 0);
  const auto result = write({{"A", "2"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ConfigWriterError::symlinkedOrIrregularTarget(envPath()));
  EXPECT_EQ(readFile(configDir() + "/real"), "A=1\n");
  struct stat st {};
  ASSERT_EQ(::lstat(envPath().c_str(), &st), 0);
  // The link must still be there: renaming a new file over it would have replaced it with a
  // regular one.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(ConfigWriterTest, ModeKeepsOnlyTheOwnersReadAndWriteBits) {
  // The old mode is cut down to the owner's read and write bits: 0644 gives 0600, and 0400 stays
  // 0400.
  seed("A=1\n", 0644);
  ASSERT_TRUE(write({{"A", "2"}}));
  EXPECT_EQ(modeOf(envPath()), 0600u);
  ASSERT_EQ(::chmod(envPath().c_str(), 0400), 0);
  // Works although the file is read-only, because the new content is renamed into place, which
  // needs write permission on the folder and not on the old file.
  ASSERT_TRUE(write({{"A", "3"}}));
  EXPECT_EQ(modeOf(envPath()), 0400u);
}

TEST_F(ConfigWriterTest, AFailedRenameLeavesTheOldFileAndNoTemporaryFile) {
  seed("A=1\n");
  // The rename is the last step that can leave the old file in force, so failing it shows that the
  // finished temporary file is cleaned up. EXDEV is 18 on Linux, the number in the expected text.
  services_.fs.failNth(Op::rename, EXDEV);
  const auto result = write({{"A", "2"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ConfigWriterError::ioFailure("rename errno=18"));
  EXPECT_EQ(readFile(envPath()), "A=1\n");
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(ConfigWriterTest, FailedCommitStepsNameTheStep) {
  struct Case {
    Op op;
    int err;
    std::string detail;
  };
  // The numbers in the texts are Linux's values for these errors: 28, 5 and 1. Each failure comes
  // before the rename, so the old content has to survive every time.
  for (const auto& c :
       {Case{Op::write, ENOSPC, "short write errno=28"}, Case{Op::sync, EIO, "fsync errno=5"},
        Case{Op::setMode, EPERM, "fchmod errno=1"},
        // A write that took no bytes has no errno: its words, never "errno=0".
        Case{Op::write, 0, "short write: write made no progress"}}) {
    seed("A=1\n");
    // Clears the failure of the round before, so that only this round's is armed.
    services_.fs.clear();
    services_.fs.failNth(c.op, c.err);
    const auto result = write({{"A", "2"}});
    ASSERT_FALSE(result) << c.detail;
    EXPECT_EQ(result.error(), ConfigWriterError::ioFailure(c.detail));
    EXPECT_EQ(readFile(envPath()), "A=1\n");
    EXPECT_TRUE(tempFiles().empty());
  }
}

TEST_F(ConfigWriterTest, TheStepSeesTheValuesOnDiskAndMayAbandon) {
  seed("export A=\"1\"\nB='~/x'\n");
  ConfigWriter::Values seen;
  // The step gets the parsed values, with quotes removed and `~/` expanded. Returning false gives
  // up the write, which is a success with the outcome `abandoned` and not an error.
  const auto abandoned = writer_.writeEnv(envPath(), home_, [&](const auto& current, auto&) {
    seen = current;
    return false;
  });
  ASSERT_TRUE(abandoned);
  EXPECT_EQ(*abandoned, ConfigWriter::Outcome::abandoned);
  EXPECT_EQ(seen, (ConfigWriter::Values{{"A", "1"}, {"B", home_ + "/x"}}));
  // The expansion was only in the values handed over; the file keeps its `~/x`.
  EXPECT_EQ(readFile(envPath()), "export A=\"1\"\nB='~/x'\n");

  // Keys that the step produces go through the same check as those passed in directly.
  const auto refused = writer_.writeEnv(envPath(), home_, [](const auto&, auto& out) {
    out = {{"IFS", "x"}};
    return true;
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ConfigWriterError::shellSensitiveKey("IFS"));
}

TEST_F(ConfigWriterTest, AHeldLockTimesOutAfterTenSeconds) {
  seed("A=1\n");
  auto holder = EnvLock::open(services_.fs, configDir() + "/.env.lock");
  ASSERT_TRUE(holder);
  // A zero timeout is enough because nobody else has the lock yet. `holder` then keeps it until
  // the test ends.
  ASSERT_TRUE(holder->acquire(services_.clock, std::chrono::milliseconds(0)));
  const auto start = services_.clock.monotonicNow();
  const auto result = write({{"A", "2"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ConfigWriterError::lockTimeout(configDir() + "/.env.lock"));
  const auto waited = services_.clock.monotonicNow() - start;
  // Measured on the manual clock, so the test doesn't really take ten seconds. The upper bound
  // allows less than 100 ms beyond the limit.
  EXPECT_GE(waited, std::chrono::seconds(10));
  EXPECT_LT(waited, std::chrono::milliseconds(10100));
  EXPECT_EQ(readFile(envPath()), "A=1\n");
}

// Sleeps on the manual clock, and lets the other holder go on its third
// pause.
class ReleasingClock : public platform::ClockWrapper {
 public:
  ReleasingClock(platform::Clock& target, EnvLock& holder)
      : ClockWrapper(target), holder_(holder) {}
  void sleepFor(std::chrono::nanoseconds duration) override {
    // The release comes just before the third pause, so the writer's next try after that pause can
    // succeed.
    if (++sleeps == 3) holder_.release();
    // Passes the pause on, so that time still advances on the clock underneath.
    ClockWrapper::sleepFor(duration);
  }
  int sleeps = 0;

 private:
  // Only a reference: the lock must outlive this clock, as it does in the test below, where it is
  // declared first.
  EnvLock& holder_;
};

TEST_F(ConfigWriterTest, ALockReleasedInTimeLetsTheWriteGoOn) {
  seed("A=1\n");
  auto holder = EnvLock::open(services_.fs, configDir() + "/.env.lock");
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->acquire(services_.clock, std::chrono::milliseconds(0)));
  ReleasingClock clock(services_.clock, *holder);
  // Shares everything with the fixture's services except the clock, whose pauses have to go
  // through the releasing one.
  platform::Services sys{services_.fs, services_.env, clock, services_.http, services_.random};
  ConfigWriter writer(sys, services_.refusals);
  ASSERT_TRUE(writer.writeEnv({{"A", "2"}}, envPath(), home_));
  // Exactly three pauses: the writer takes the lock at its first try after the release.
  EXPECT_EQ(clock.sleeps, 3);
  EXPECT_EQ(readFile(envPath()), "export A=\"2\"\n");
}

TEST_F(ConfigWriterTest, ALockFileThatIsNotARegularFileIsRefused) {
  // Puts a folder where the lock file belongs. Opening it fails with 21, which is EISDIR on Linux.
  ASSERT_EQ(std::system(("mkdir -p '" + configDir() + "/.env.lock'").c_str()), 0);
  const auto result = write({{"A", "1"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), Kind::ioFailure);
  EXPECT_EQ(result.error().detail(), "open(" + configDir() + "/.env.lock) errno=21");
}

TEST(ConfigWriterOwnedKey, MatchesTheKeyBeforeTheFirstEquals) {
  // Only the keys matter here, so the values are empty. `B C` is there to show that `C=1` doesn't
  // match a part of a longer key.
  const ConfigWriter::Values values = {{"A", ""}, {"B C", ""}};
  EXPECT_EQ(ConfigWriter::ownedKey("A=1", values), "A");
  // Blanks before and after `export` are skipped, but at least one must follow the word:
  // `exportA=1` is a key of its own.
  EXPECT_EQ(ConfigWriter::ownedKey(" \texport \t A=1", values), "A");
  EXPECT_EQ(ConfigWriter::ownedKey("A =1", values), std::nullopt);
  EXPECT_EQ(ConfigWriter::ownedKey("exportA=1", values), std::nullopt);
  EXPECT_EQ(ConfigWriter::ownedKey("#A=1", values), std::nullopt);
  EXPECT_EQ(ConfigWriter::ownedKey("A", values), std::nullopt);
  EXPECT_EQ(ConfigWriter::ownedKey("C=1", values), std::nullopt);
}

TEST_F(ConfigWriterTest, TemporaryNamesAreTwelveLowercaseHexDigits) {
  const auto hex = writer_.randomHex(12);
  ASSERT_EQ(hex.size(), 12u);
  // No character outside the lowercase hex digits may occur, so uppercase fails as well.
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace klovi::app
