// The template roster on real files under a temporary home: what build
// lists, the exact bytes written, what reads back and what does not, when a
// file is left alone, and the refusals of the writer and the remover.
#include "klovi/app/templates/template_shortcuts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "test_services.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using Hotkey = TemplateShortcuts::Hotkey;
using Kind = TemplateShortcuts::ReadOutcome::Kind;
using klovi::testing::readFile;
using klovi::testing::writeFile;
using templates::NoteTemplate;
using templates::TemplateStore;

// lstat looks at the path itself and does not follow a link. The mask keeps the permission bits
// and drops the file type.
std::uint32_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Each template gets a section as well as its id and name; the order of the pairs becomes the
// order of the store.
TemplateStore storeWith(std::vector<std::pair<std::string, std::string>> idsAndNames) {
  TemplateStore store;
  for (auto& [id, name] : idsAndNames) {
    NoteTemplate t;
    t.id = id;
    t.name = name;
    t.sections.emplace_back("Summary");
    store.templates.push_back(std::move(t));
  }
  return store;
}

std::vector<std::string> idsOf(const TemplateShortcuts::Roster& roster) {
  std::vector<std::string> ids;
  for (const auto& entry : roster.shortcuts) ids.push_back(entry.id);
  return ids;
}

// Written to the file as key code 46 with modifiers 256, and shown to the user as Super+M.
const Hotkey kSuperM{46, Hotkey::kCommand};

class TemplateShortcutsTest : public ::testing::Test {
 protected:
  std::string folder() const { return home_ + "/.config/klovi"; }
  std::string file() const { return folder() + "/template-shortcuts.json"; }
  void makeFolder() const { fs::create_directories(folder()); }

  // The members are built in this order and each needs the one before: the home path lies under
  // the temporary folder, the services take the home, and the shortcuts take the services.
  klovi::testing::TempDir dir_;
  std::string home_ = dir_ / "home";
  testing::TestServices services_{home_};
  TemplateShortcuts shortcuts_{services_.sys, services_.refusals};
};

TEST(TemplateHotkeyTest, DisplayNamesTheModifiersInOrderThenTheKey) {
  // 0x1B00 has four bits set, one for each modifier shown, and the names come in a fixed order. A
  // key without a known name is shown by its number, as in "key 10", and without modifiers the key
  // stands alone with no plus sign.
  const struct {
    Hotkey hotkey;
    std::string shown;
  } cases[] = {
      {kSuperM, "Super+M"},
      {{40, 0x1B00}, "Ctrl+Alt+Shift+Super+K"},
      {{10, Hotkey::kShift}, "Shift+key 10"},
      {{49, Hotkey::kControl | Hotkey::kShift}, "Ctrl+Shift+Space"},
      {{36, Hotkey::kOption}, "Alt+Return"},
      {{122, Hotkey::kControl}, "Ctrl+F1"},
      {{126, 0}, "Up"},
      {{42, Hotkey::kCommand}, "Super+\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.hotkey.display(), c.shown) << c.hotkey.keyCode;
  }
  EXPECT_TRUE(kSuperM.hasModifier());
  // Caps lock (0x400) and the other bits do not count as modifiers.
  EXPECT_FALSE((Hotkey{46, 0x400}).hasModifier());
  EXPECT_FALSE((Hotkey{46, 0}).hasModifier());
}

TEST(TemplateShortcutsBuildTest, ListsTheBuiltinsButStandardThenTheUsersInOrder) {
  // Of the three bindings one is kept: "gone" names no template and the standard built-in is not
  // listed. The user's templates follow the store's order, so "retro" stays behind "weekly"
  // although it alone has a hotkey.
  const auto roster = TemplateShortcuts::build(
      storeWith({{"weekly", "Weekly"}, {"retro", "Retro"}}),
      {{"retro", kSuperM}, {"gone", kSuperM}, {"builtin.standard", kSuperM}}, std::nullopt);
  EXPECT_EQ(idsOf(roster),
            (std::vector<std::string>{"builtin.meeting-minutes", "builtin.one-on-one",
                                      "builtin.sales-discovery", "builtin.interview-research",
                                      "builtin.journal-dictation", "weekly", "retro"}));
  EXPECT_EQ(roster.shortcuts[4].name, "Journal / dictation");
  EXPECT_EQ(roster.bindings(), (std::map<std::string, Hotkey>{{"retro", kSuperM}}));
  EXPECT_EQ(roster.hotkey("retro"), kSuperM);
  EXPECT_EQ(roster.hotkey("weekly"), std::nullopt);
  EXPECT_EQ(roster.start, std::nullopt);

  const auto empty = TemplateShortcuts::build(TemplateStore{}, {}, kSuperM);
  // The built-ins do not come from the store, so an empty one still gives five entries. The start
  // hotkey belongs to the roster and to none of them.
  EXPECT_EQ(empty.shortcuts.size(), 5u);
  for (const auto& entry : empty.shortcuts) EXPECT_EQ(entry.hotkey, std::nullopt);
  EXPECT_EQ(empty.start, kSuperM);
}

TEST(TemplateShortcutsBuildTest, ALaterEntryOfARepeatedIdWinsTheBinding) {
  TemplateShortcuts::Roster roster;
  // Set by hand to hold the same id twice. bindings() lets the later entry overwrite the earlier
  // one, while hotkey() stops at the first match, so the two give different answers for "a".
  roster.shortcuts = {{"a", "A", kSuperM}, {"a", "A again", Hotkey{0, Hotkey::kShift}}};
  EXPECT_EQ(roster.bindings().at("a"), (Hotkey{0, Hotkey::kShift}));
  EXPECT_EQ(roster.hotkey("a"), kSuperM);
}

TEST(TemplateShortcutsEncodeTest, PrettySortedKeysSlashesBareOneLineFeed) {
  TemplateShortcuts::Roster roster;
  // One entry has a hotkey and one has none: the missing one is left out of the output, not
  // written as null. The slash in the first name stays bare and the quotes in the second are
  // escaped.
  roster.shortcuts = {{"builtin.interview-research", "Interview / user research", kSuperM},
                      {"weekly", "Weekly \"sync\"", std::nullopt}};
  EXPECT_EQ(TemplateShortcuts::encode(roster),
            "{\n"
            "  \"shortcuts\": [\n"
            "    {\n"
            "      \"hotkey\": {\n"
            "        \"key_code\": 46,\n"
            "        \"modifiers\": 256\n"
            "      },\n"
            "      \"id\": \"builtin.interview-research\",\n"
            "      \"name\": \"Interview / user research\"\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"weekly\",\n"
            "      \"name\": \"Weekly \\\"sync\\\"\"\n"
            "    }\n"
            "  ],\n"
            "  \"v\": 1\n"
            "}\n");
  // An empty list is still written, since a file without "shortcuts" would not be read back. The
  // start key falls between "shortcuts" and "v" because keys are sorted.
  roster.shortcuts.clear();
  roster.start = kSuperM;
  EXPECT_EQ(TemplateShortcuts::encode(roster),
            "{\n  \"shortcuts\": [],\n  \"start\": {\n    \"key_code\": 46,\n"
            "    \"modifiers\": 256\n  },\n  \"v\": 1\n}\n");
}

TEST_F(TemplateShortcutsTest, ReadsWhatIsWrittenAndRefusesWhatIsNotARoster) {
  makeFolder();
  // A missing file is told apart from one that is no roster. read() drops that difference and
  // gives nullopt for both.
  EXPECT_EQ(TemplateShortcuts::readOutcome(services_.fs, file()).kind, Kind::absent);
  EXPECT_EQ(TemplateShortcuts::read(services_.fs, file()), std::nullopt);

  const auto roster =
      TemplateShortcuts::build(storeWith({{"weekly", "Weekly"}}), {{"weekly", kSuperM}}, kSuperM);
  ASSERT_TRUE(shortcuts_.write(roster, file(), home_));
  EXPECT_EQ(TemplateShortcuts::read(services_.fs, file()), roster);

  // The version, the list, each entry's name and a hotkey's modifiers are all required, and one
  // bad part refuses the whole file. A null start counts as no start, and unknown keys are
  // ignored, so the last case loads.
  const struct {
    const char* why;
    std::string bytes;
    Kind kind;
  } cases[] = {
      {"another version", R"({"v":2,"shortcuts":[]})", Kind::unreadable},
      {"no shortcuts", R"({"v":1})", Kind::unreadable},
      {"no version", R"({"shortcuts":[]})", Kind::unreadable},
      {"not JSON", "{", Kind::unreadable},
      {"a hotkey without modifiers",
       R"({"v":1,"shortcuts":[{"id":"a","name":"A","hotkey":{"key_code":1}}]})", Kind::unreadable},
      {"an entry without a name", R"({"v":1,"shortcuts":[{"id":"a"}]})", Kind::unreadable},
      {"a negative key code", R"({"v":1,"shortcuts":[],"start":{"key_code":-1,"modifiers":256}})",
       Kind::unreadable},
      {"a null start and unknown keys", R"({"v":1,"shortcuts":[],"start":null,"extra":true})",
       Kind::loaded},
  };
  for (const auto& c : cases) {
    writeFile(file(), c.bytes);
    const auto outcome = TemplateShortcuts::readOutcome(services_.fs, file());
    EXPECT_EQ(outcome.kind, c.kind) << c.why;
    EXPECT_EQ(TemplateShortcuts::read(services_.fs, file()).has_value(), c.kind == Kind::loaded)
        << c.why;
  }
  fs::remove(file());
  // A folder at the path is unreadable and not absent: something is there, though not a roster.
  fs::create_directory(file());
  EXPECT_EQ(TemplateShortcuts::readOutcome(services_.fs, file()).kind, Kind::unreadable);
}

TEST_F(TemplateShortcutsTest, TheSameRosterTwiceIsLeftAloneUnlessOthersCouldReadIt) {
  const auto roster = TemplateShortcuts::build(TemplateStore{}, {}, std::nullopt);
  auto first = shortcuts_.write(roster, file(), home_);
  ASSERT_TRUE(first) << first.error().userText();
  // The result is true when the file was written and false when it was left alone; an error is
  // neither. The folder did not exist before, so write() made it too.
  EXPECT_TRUE(*first);
  EXPECT_EQ(modeOf(folder()), 0700u);
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_EQ(readFile(file()), TemplateShortcuts::encode(roster));

  const auto before = fs::last_write_time(file());
  // Sets the file an hour back, so that a rewrite would show in its time even where the file
  // system's clock is coarse.
  fs::last_write_time(file(), before - std::chrono::hours(1));
  // Read back instead of computed, because the file system may round the time it stores.
  const auto aged = fs::last_write_time(file());
  // Comparing with false also rules out an error, since an expected that holds an error equals no
  // value.
  EXPECT_EQ(shortcuts_.write(roster, file(), home_), false);
  EXPECT_EQ(fs::last_write_time(file()), aged);

  ::chmod(file().c_str(), 0644);
  // The bytes are the same as before, but mode 0644 lets others read the file, so it is written
  // again and comes back as 0600.
  EXPECT_EQ(shortcuts_.write(roster, file(), home_), true);
  EXPECT_EQ(modeOf(file()), 0600u);
  // Only the roster and the lock file: no temporary file stays behind.
  EXPECT_EQ(klovi::testing::filesBelow(folder()),
            (std::vector<std::string>{".template-shortcuts.lock", "template-shortcuts.json"}));
}

TEST_F(TemplateShortcutsTest, AnUnreadableFileIsReplaced) {
  makeFolder();
  writeFile(file(), "not a roster");
  ::chmod(file().c_str(), 0640);
  const auto roster = TemplateShortcuts::build(TemplateStore{}, {}, kSuperM);
  // Content that does not parse does not stop the write. The new roster takes its place, and the
  // group's read permission goes with the old file.
  EXPECT_EQ(shortcuts_.write(roster, file(), home_), true);
  EXPECT_EQ(TemplateShortcuts::read(services_.fs, file()), roster);
  EXPECT_EQ(modeOf(file()), 0600u);
}

TEST_F(TemplateShortcutsTest, ALinkOrFolderAtThePathIsRefusedAndClearRemovesOnlyTheLink) {
  makeFolder();
  // Lies outside the config folder, so a write that followed the link would show up as a change to
  // this file.
  const std::string real = dir_ / "real.json";
  writeFile(real, "kept");
  fs::create_symlink(real, file());
  const auto roster = TemplateShortcuts::build(TemplateStore{}, {}, std::nullopt);
  auto written = shortcuts_.write(roster, file(), home_);
  ASSERT_FALSE(written);
  // The error names the link's path, the one the caller passed, and not the file it points to.
  EXPECT_EQ(written.error(), ConfigWriterError::symlinkedOrIrregularTarget(file()));
  EXPECT_EQ(readFile(real), "kept");

  // Clearing is allowed where writing is not: the link itself is removed and the file behind it
  // keeps its content.
  ASSERT_TRUE(shortcuts_.clear(file(), home_));
  // symlink_status does not follow links, so this looks at the path itself and not at the file
  // behind it.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(file())));
  EXPECT_EQ(readFile(real), "kept");

  // The link is gone by now, so a folder can take its place. It is refused with the same kind of
  // error as the link was.
  fs::create_directory(file());
  EXPECT_EQ(shortcuts_.write(roster, file(), home_).error().kind(),
            ConfigWriterError::Kind::symlinkedOrIrregularTarget);
}

TEST_F(TemplateShortcutsTest, ClearLeavesAMissingFolderMissingAndAMissingFileIsFine) {
  // With no folder there is nothing to clear. That counts as success, and the folder is not
  // created just to hold a lock.
  ASSERT_TRUE(shortcuts_.clear(file(), home_));
  EXPECT_FALSE(fs::exists(folder()));

  ASSERT_TRUE(
      shortcuts_.write(TemplateShortcuts::build(TemplateStore{}, {}, std::nullopt), file(), home_));
  ASSERT_TRUE(shortcuts_.clear(file(), home_));
  EXPECT_FALSE(fs::exists(file()));
  // The second clear finds the folder but no roster, which is success as well, so clearing can be
  // repeated.
  EXPECT_TRUE(shortcuts_.clear(file(), home_));
}

TEST_F(TemplateShortcutsTest, AFileNamedLikeTheLockIsReserved) {
  // The same name as the lock file that a write leaves beside the roster; a roster stored here
  // would collide with it.
  const std::string reserved = folder() + "/.template-shortcuts.lock";
  auto written = shortcuts_.write(TemplateShortcuts::build(TemplateStore{}, {}, std::nullopt),
                                  reserved, home_);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), ConfigWriterError::ioFailure(reserved + " is reserved"));
  // The refusal comes before anything is created, so not even the lock file exists afterwards.
  EXPECT_FALSE(fs::exists(reserved));
}

TEST(TemplateShortcutsPathTest, TheRosterSitsBesideTheTemplates) {
  // The argument is the path of the templates file. Its folder is kept and its name is replaced,
  // so "mine.json" has no effect on the roster's name.
  EXPECT_EQ(TemplateShortcuts::defaultPath("/h/.config/klovi/templates.json"),
            "/h/.config/klovi/template-shortcuts.json");
  EXPECT_EQ(TemplateShortcuts::defaultPath("/elsewhere/mine.json"),
            "/elsewhere/template-shortcuts.json");
}

}  // namespace
}  // namespace klovi::app
