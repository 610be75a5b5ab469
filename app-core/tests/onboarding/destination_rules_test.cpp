// The destination step's refusals and rules: every text, the name and
// title tables, the folder rules over real folders, the append target's
// preflight and the append note's safe creation.
#include "klovi/app/onboarding/destination_rules.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "klovi/platform/file_system_wrapper.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using Kind = DestinationError::Kind;

// Takes only the reason. The words "That note name won't work:" are put in front by userText(), so
// comparisons of whole errors leave them out.
DestinationError append(std::string reason) {
  return DestinationError(Kind::badAppendNote, std::move(reason));
}

TEST(DestinationErrorTest, EveryTextAsTheUserReadsIt) {
  // Texts are compared whole, so any change of wording must be made here too. In the folder choice
  // text the literal is split after \x9C because a hex escape takes every hex digit that follows,
  // and the C of "Choose" would become part of it.
  const std::vector<std::pair<DestinationError, std::string>> cases = {
      {DestinationError(Kind::uncleanFolderPath, "a/b"),
       "That path isn't a plain absolute folder path: a/b"},
      {DestinationError(Kind::symlinkedFolderPath, "/l"),
       "That path goes through a symlink, which Klovi can't safely write into: /l"},
      {DestinationError(Kind::missingFolder, "/m"), "That folder doesn't exist: /m"},
      {DestinationError(Kind::folderNotWritable, "/w"),
       "Klovi can't write into that folder: /w. Pick a folder you can save files in."},
      {DestinationError(Kind::badPattern, "x"), "That filename pattern won't work: x"},
      {append("it must end in .md"), "That note name won't work: it must end in .md"},
      {DestinationError(Kind::profileInvalid, "r"), "Klovi can't use that destination: r"},
      {DestinationError(Kind::storeUnreadable, "why"),
       "Your destinations file can't be read (why). Fix or remove it, then continue. Klovi "
       "won't overwrite a file it can't read."},
      {DestinationError(Kind::badPinnedNoteTitle, "it is empty"),
       "That note name won't work: it is empty"},
      {DestinationError(Kind::localHomeUnavailable, "/h/Documents/Klovi"),
       "Klovi couldn't create its local folder at /h/Documents/Klovi. It needs one for recordings "
       "and for notes it can't deliver. Pick a different destination, or fix the folder and try "
       "again."},
      {DestinationError(Kind::badPinnedPageTitle, "it is empty"),
       "That page name won't work: it is empty"},
      {DestinationError(Kind::noSelection),
       "Pick where your meeting notes should land before continuing."},
      {DestinationError(Kind::noFolderSelected),
       "Choose a folder with \xE2\x80\x9C"
       "Choose folder\xE2\x80\xA6\xE2\x80\x9D before continuing."},
      {DestinationError(Kind::noNotesAccount), "Pick an Apple Notes account before continuing."},
      {DestinationError(Kind::noNotesFolder), "Pick a folder in Apple Notes before continuing."},
      {DestinationError(Kind::noNotionTable), "Connect Notion before continuing."},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.userText(), text);
}

TEST(DestinationRulesTest, AppendNoteNames) {
  // 252 letters and the three bytes of ".md" make 255, the longest name accepted. The last bad
  // case puts one more letter in front, and 256 is refused.
  const std::string longest = std::string(252, 'a') + ".md";
  ASSERT_EQ(longest.size(), 255u);
  for (const std::string& good :
       {std::string("Meetings.md"), std::string("caf\xC3\xA9 log.md"), longest}) {
    EXPECT_TRUE(DestinationRules::validateAppendNoteName(good)) << good;
  }
  // Some rows fix which reason wins or how strict it is. ".md" is refused for its leading dot
  // although its ending is right, and "Meetings.MD" shows that the ending is case-sensitive. The
  // bytes E2 80 8D are the zero-width joiner, which is invisible in a name and is refused like a
  // tab.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"", "it is empty"},
      {"notes/Meetings.md", "use a plain file name, without '/'"},
      {".md", "it must not start with '.'"},
      {"Meetings.MD", "it must end in .md"},
      {"Meetings", "it must end in .md"},
      {"Meet\xE2\x80\x8Dings.md", "it must not contain control characters"},
      {"Meet\tings.md", "it must not contain control characters"},
      {"a" + longest, "it is too long for a file name"},
  };
  for (const auto& [name, reason] : bad) {
    EXPECT_EQ(DestinationRules::validateAppendNoteName(name).error(), append(reason)) << name;
  }
}

TEST(DestinationRulesTest, PinnedTitles) {
  // Each emoji takes four bytes in UTF-8 and two units in UTF-16, so 200 of them are 800 bytes or
  // 400 units. They pass, which means that the limit of 200 counts characters and neither of
  // those.
  std::string emoji;
  for (int i = 0; i < 200; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_EQ(PinnedTitleRule::problem(std::string(200, 'x'), "note"), std::nullopt);
  EXPECT_EQ(PinnedTitleRule::problem(emoji, "page"), std::nullopt);
  // The second argument only supplies the noun for the message; the limit is the same for notes
  // and pages.
  EXPECT_EQ(PinnedTitleRule::problem(std::string(201, 'x'), "note"),
            "it is too long for a note title");
  EXPECT_EQ(PinnedTitleRule::problem(std::string(201, 'x'), "page"),
            "it is too long for a page title");
  EXPECT_EQ(PinnedTitleRule::problem("In\tbox", "note"), "it must not contain control characters");
  EXPECT_EQ(PinnedTitleRule::problem("", "page"), "it is empty");
}

// Works on real folders, so links, modes and errno values come from the system itself. folder_ is
// built from root_ and must stay declared after it.
class DestinationRulesFolderTest : public ::testing::Test {
 protected:
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  // The fixed seed makes note creation draw the same random values in each run of a test.
  platform::SeededRandom random_{7};
  klovi::testing::TempDir root_;
  std::string folder_ = root_ / "Notes";
  void SetUp() override { ASSERT_TRUE(fs_.createDirectories(folder_)); }
};

TEST_F(DestinationRulesFolderTest, FolderRulesInOrder) {
  const std::string pattern = "{date} {title}";
  EXPECT_TRUE(DestinationRules::checkFolder(fs_, folder_, pattern));
  // The folder exists and is writable, but a trailing slash already makes the path unclean.
  EXPECT_EQ(DestinationRules::checkFolder(fs_, folder_ + "/", pattern).error(),
            DestinationError(Kind::uncleanFolderPath, folder_ + "/"));
  // The link leads to the very folder that just passed, so the refusal is for the link and not for
  // what it points to.
  ASSERT_TRUE(fs_.symlink(folder_, root_ / "link"));
  EXPECT_EQ(DestinationRules::checkFolder(fs_, root_ / "link", pattern).error(),
            DestinationError(Kind::symlinkedFolderPath, root_ / "link"));
  EXPECT_EQ(DestinationRules::checkFolder(fs_, root_ / "gone", pattern).error(),
            DestinationError(Kind::missingFolder, root_ / "gone"));
  // Something does exist at this path, but it is no folder, so it is reported in the same way as a
  // missing one.
  klovi::testing::writeFile(root_ / "file", "x");
  EXPECT_EQ(DestinationRules::checkFolder(fs_, root_ / "file", pattern).error().kind(),
            Kind::missingFolder);
  EXPECT_EQ(DestinationRules::checkFolder(fs_, folder_, "{nope}").error().kind(), Kind::badPattern);
  // Root can write whatever the mode bits say, so the refusal can't be produced when the test runs
  // as root.
  if (::geteuid() != 0) {
    ASSERT_TRUE(fs_.setMode(folder_, 0500));
    const auto refused = DestinationRules::checkFolder(fs_, folder_, pattern);
    // The mode is put back before the result is examined, so a failed expectation can't leave a
    // folder behind that the cleanup is unable to empty.
    ASSERT_TRUE(fs_.setMode(folder_, 0700));
    EXPECT_EQ(refused.error(), DestinationError(Kind::folderNotWritable, folder_));
  }
}

TEST_F(DestinationRulesFolderTest, ThePreflightPassesOnlyNothingOrARegularFile) {
  EXPECT_TRUE(DestinationRules::preflightAppendTarget(fs_, folder_, "Meetings.md"));
  klovi::testing::writeFile(folder_ + "/Meetings.md", "# Meetings\n");
  EXPECT_TRUE(DestinationRules::preflightAppendTarget(fs_, folder_, "Meetings.md"));
  // The name is valid and only the thing already there is wrong, so the message names the full
  // path for the user to move.
  ASSERT_TRUE(fs_.createDirectory(folder_ + "/Dir.md"));
  const auto refused = DestinationRules::preflightAppendTarget(fs_, folder_, "Dir.md");
  EXPECT_EQ(refused.error().userText(),
            "That note name won't work: something other than a regular file is already at " +
                folder_ + "/Dir.md. Move it aside and try again");
  // The link's target is a regular file that passed a moment ago. It is refused all the same, so
  // the preflight must look at the link itself and not follow it.
  ASSERT_TRUE(fs_.symlink(folder_ + "/Meetings.md", folder_ + "/Link.md"));
  EXPECT_EQ(DestinationRules::preflightAppendTarget(fs_, folder_, "Link.md").error().kind(),
            Kind::badAppendNote);
  // A path through a file cannot be examined.
  const auto unexaminable =
      DestinationRules::preflightAppendTarget(fs_, folder_ + "/Meetings.md", "x.md");
  EXPECT_EQ(unexaminable.error(), append("Klovi couldn't check " + folder_ +
                                         "/Meetings.md/x.md (errno 20). Check the "
                                         "folder is readable and try again"));
}

TEST_F(DestinationRulesFolderTest, AMissingAppendNoteIsCreatedAndAnExistingOneLeftUnread) {
  // With the mask cleared, the 0644 seen below is the mode the code asked for and not one trimmed
  // by the tester's own mask. The mask belongs to the whole process, so it is restored before an
  // assertion can leave the test.
  const mode_t mask = ::umask(0);
  const bool made =
      DestinationRules::createAppendNoteIfMissing(fs_, random_, folder_, "Team log.md").has_value();
  ::umask(mask);
  ASSERT_TRUE(made);
  // The heading is the file name without its ending: "Team log.md" gives "# Team log".
  EXPECT_EQ(klovi::testing::readFile(folder_ + "/Team log.md"), "# Team log\n");
  EXPECT_EQ(fs_.lstat(folder_ + "/Team log.md")->mode, 0644u);
  // The note must be the only file left, so nothing used while making it may remain beside it.
  EXPECT_EQ(klovi::testing::filesBelow(folder_), std::vector<std::string>{"Team log.md"});

  klovi::testing::writeFile(folder_ + "/Meetings.md", "mine");
  // An existing regular file counts as success, and its content shows that no heading was added or
  // written over it.
  ASSERT_TRUE(DestinationRules::createAppendNoteIfMissing(fs_, random_, folder_, "Meetings.md"));
  EXPECT_EQ(klovi::testing::readFile(folder_ + "/Meetings.md"), "mine");

  ASSERT_TRUE(fs_.createDirectory(folder_ + "/Dir.md"));
  EXPECT_EQ(DestinationRules::createAppendNoteIfMissing(fs_, random_, folder_, "Dir.md").error(),
            append("something other than a regular file is already at " + folder_ +
                   "/Dir.md. Move it aside and try again"));
}

// Someone else makes the note between the look and the link.
class RacingFileSystem final : public platform::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  // Runs just before the real link call, at the last moment when another program could still take
  // the name. When it is empty, the wrapper only forwards.
  std::function<void()> beforeLink;
  std::expected<void, platform::Error> link(const std::string& existing,
                                            const std::string& newPath) override {
    if (beforeLink) beforeLink();
    return FileSystemWrapper::link(existing, newPath);
  }
};

TEST_F(DestinationRulesFolderTest, ANoteMadeMeanwhileCountsAsCreatedAndIsUntouched) {
  RacingFileSystem racing(fs_);
  racing.beforeLink = [&] { klovi::testing::writeFile(folder_ + "/Meetings.md", "theirs"); };
  // The link fails because the name is now taken. A regular file there is all the caller wanted,
  // so this is a success, and the other program's text must survive.
  ASSERT_TRUE(DestinationRules::createAppendNoteIfMissing(racing, random_, folder_, "Meetings.md"));
  EXPECT_EQ(klovi::testing::readFile(folder_ + "/Meetings.md"), "theirs");
  EXPECT_EQ(klovi::testing::filesBelow(folder_), std::vector<std::string>{"Meetings.md"});

  // This time the name is taken by a folder, which can't serve as the note, so the same lost race
  // ends in a refusal. The listing afterwards has files only, so Other.md is absent from it, and a
  // leftover working file would show up.
  racing.beforeLink = [&] { ASSERT_TRUE(fs_.createDirectory(folder_ + "/Other.md")); };
  EXPECT_EQ(DestinationRules::createAppendNoteIfMissing(racing, random_, folder_, "Other.md")
                .error()
                .kind(),
            Kind::badAppendNote);
  EXPECT_EQ(klovi::testing::filesBelow(folder_), std::vector<std::string>{"Meetings.md"});
}

TEST_F(DestinationRulesFolderTest, AnUnwritableFolderIsAProfileProblemWithItsErrno) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  // Mode 0500 still lets the folder be read and entered, so looking for the note succeeds and only
  // creating a file fails.
  ASSERT_TRUE(fs_.setMode(folder_, 0500));
  const auto refused = DestinationRules::createAppendNoteIfMissing(fs_, random_, folder_, "M.md");
  ASSERT_TRUE(fs_.setMode(folder_, 0700));
  // errno 13 is EACCES. The kind is profileInvalid and not badAppendNote because the name is fine
  // and the folder is at fault.
  EXPECT_EQ(refused.error(), DestinationError(Kind::profileInvalid,
                                              "couldn't create a file in " + folder_ +
                                                  " (errno 13). Check the folder is writable"));
}

}  // namespace
}  // namespace klovi::app
