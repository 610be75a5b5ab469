// Which quick-note placement fields the settings window shows: a table of
// routings and modes, then the routing read from real destinations files
// through the application's loader environment.
#include "klovi/app/destinations/quick_note_fields.h"

#include <gtest/gtest.h>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/feature_flags.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/settings/klovi_settings.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using Kind = QuickNoteRouting::Resolution::Kind;
using F = QuickNoteField;

// The mode is trimmed but matched with case: " weekly\t" works, while "Note" and "monthly" fall
// back to the mode picker alone. An unconfigured route behaves like a file family. Apple Notes,
// Notion and unreadable routings give an empty set whatever the mode.
TEST(QuickNoteFieldsTest, FileFamilyRoutingsShowTheFieldsOfTheirMode) {
  struct Case {
    Kind routing;
    const char* mode;
    std::set<F> fields;
  } cases[] = {
      {Kind::fileFamily, "app", {F::mode}},
      {Kind::fileFamily, "note", {F::mode, F::pinnedNote}},
      {Kind::fileFamily, "daily", {F::mode, F::folder}},
      {Kind::fileFamily, "weekly", {F::mode, F::folder}},
      {Kind::fileFamily, " weekly\t", {F::mode, F::folder}},
      {Kind::fileFamily, "   ", {F::mode}},
      {Kind::fileFamily, "", {F::mode}},
      {Kind::fileFamily, "Note", {F::mode}},
      {Kind::fileFamily, "monthly", {F::mode}},
      {Kind::unconfigured, "note", {F::mode, F::pinnedNote}},
      {Kind::unconfigured, "weekly", {F::mode, F::folder}},
      {Kind::appleNotes, "note", {}},
      {Kind::notion, "daily", {}},
      {Kind::unreadable, "note", {}},
  };
  for (const Case& c : cases) {
    // The same mode occurs under several routings, so both values are needed to identify a failing
    // row.
    SCOPED_TRACE(c.mode);
    SCOPED_TRACE(static_cast<int>(c.routing));
    EXPECT_EQ(QuickNoteFields::of(c.routing, c.mode), c.fields);
  }
}

TEST(QuickNoteFieldsTest, TheQuickNoteRouteOfTheDestinationsFileDecides) {
  klovi::testing::TempDir dir;
  const std::string home = dir / "home";
  const std::string file = dir / "destinations.json";
  platform::FileSystem& fs = platform::FileSystem::posix();
  // The store path comes from the environment variable, so `file` is read instead of anything
  // under the home folder.
  platform::FixedEnvironment system({{"HOME", home}, {"KLOVI_DESTINATIONS_FILE", file}}, home);
  const AppEnvironment env(dir / "repo", dir / "state", home);
  UserDefaults defaults(fs, dir / "defaults.json");
  KloviSettings settings;
  settings.quickNoteMode = "note";
  // Captures by reference, so later changes to the settings, the defaults or the file show up in
  // the next call.
  const auto current = [&] {
    return QuickNoteFields::current(env, settings, defaults, fs, system);
  };
  // The three profiles stay the same on each write; only the route varies, so a changed result
  // comes from the routing.
  const auto write = [&](const std::string& route) {
    klovi::testing::writeFile(
        file,
        R"({"v":1,"profiles":[)"
        R"({"profile_id":"n","connector":"notion","config":{}},)"
        R"({"profile_id":"a","connector":"apple_notes","config":{"account_id":"x","folder_id":"y"}},)"
        R"({"profile_id":"m","connector":"markdown_folder","config":{}})"
        R"(],"defaults":{)" +
            route + "}}");
  };

  // No file yet: the vault that would be made, a file family.
  EXPECT_EQ(current(), (std::set<F>{F::mode, F::pinnedNote}));
  write(R"("quick-note":"m")");
  EXPECT_EQ(current(), (std::set<F>{F::mode, F::pinnedNote}));
  write(R"("quick-note":"a")");
  EXPECT_EQ(current(), std::set<F>{});
  // A Notion route counts as Notion only while the Notion switch is on.
  write(R"("quick-note":"n")");
  // With the switch still off, a Notion route shows the file fields.
  EXPECT_EQ(current(), (std::set<F>{F::mode, F::pinnedNote}));
  // Nothing is rewritten on disk here: the same route now hides the fields because the override
  // was stored.
  ASSERT_TRUE(defaults.set(std::string(FeatureFlags::kNotionDestinationOverrideKey),
                           json::JSONValue::boolean(true)));
  EXPECT_EQ(current(), std::set<F>{});
  // A meeting route does not stand in for the quick-note one. The file fields remain, and the new
  // mode swaps the pinned note for the folder.
  write(R"("meeting":"m")");
  settings.quickNoteMode = "daily";
  EXPECT_EQ(current(), (std::set<F>{F::mode, F::folder}));
  // A broken file hides even the mode picker, unlike a missing one.
  klovi::testing::writeFile(file, "{");
  EXPECT_EQ(current(), std::set<F>{});
}

}  // namespace
}  // namespace klovi::app
