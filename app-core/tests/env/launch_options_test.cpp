/*
 * Checks the choices made around starting and reopening the application: what the command line
 * asks for, which tab a request may open, and how quitting, reopening and hiding windows are
 * decided. Each argument list goes through LaunchOptions::parse together with a lookup from
 * setting to tab, and the whole result is compared. The lookup is passed in, so parsing can also
 * run with an empty one. The tests share no state and can run in any order.
 */
#include "klovi/app/env/launch_options.h"

#include <gtest/gtest.h>

#include "klovi/app/env/app_residency.h"
#include "klovi/app/env/home_tab_request.h"
#include "klovi/app/settings/settings_index.h"

namespace klovi::app {
namespace {

// The application's own settings catalogue answers which tab shows a setting.
LaunchOptions::SettingTab catalogue() { return &SettingsIndex::tabOfSetting; }

struct Case {
  std::vector<std::string> args;
  // Compared whole; the braces below give the tab, whether the history sheet is asked for, and the
  // setting, in that order.
  LaunchOptions expected;
};

TEST(LaunchOptions, ParseTable) {
  using O = LaunchOptions;
  // The last use of a flag decides even when its value is bad or absent: "--tab general --tab
  // bogus" gives no tab, not "general". A known setting brings its own tab and beats --tab in
  // either order, while an unknown one leaves --tab in force. Values ignore case, flag names do
  // not.
  const std::vector<Case> cases = {
      {{"/bin/klovi-app"}, O{}},
      {{"/bin/klovi-app", "--tab", "Recordings"}, O{"recordings", false, std::nullopt}},
      {{"/bin/klovi-app", "--tab", "nonsense"}, O{}},
      {{"/bin/klovi-app", "--tab", "--sheet", "history"}, O{std::nullopt, true, std::nullopt}},
      {{"/bin/klovi-app", "--sheet", "HISTORY"}, O{std::nullopt, true, std::nullopt}},
      {{"/bin/klovi-app", "--sheet", "other"}, O{}},
      {{"/bin/klovi-app", "--sheet", "history", "--sheet"}, O{}},
      {{"/bin/klovi-app", "--tab", "general", "--tab", "voice"}, O{"voice", false, std::nullopt}},
      {{"/bin/klovi-app", "--tab", "general", "--tab", "bogus"}, O{}},
      {{"/bin/klovi-app", "--tab", "general", "--tab"}, O{}},
      {{"/bin/klovi-app", "--tab", "general", "--setting", "Transcription.Language"},
       O{"transcription", false, "transcription.language"}},
      {{"/bin/klovi-app", "--setting", "transcription.language", "--tab", "general"},
       O{"transcription", false, "transcription.language"}},
      {{"/bin/klovi-app", "--setting", "quicknotes.hotkey"},
       O{"quicknotes", false, "quicknotes.hotkey"}},
      {{"/bin/klovi-app", "--tab", "general", "--setting", "no.such"},
       O{"general", false, std::nullopt}},
      {{"/bin/klovi-app", "--setting", "quicknotes.hotkey", "--setting", "no.such"}, O{}},
      {{"/bin/klovi-app", "--TAB", "general", "stray", "--unknown", "x"}, O{}},
      {{"/bin/klovi-app", "--tab", "summaries", "--tab", "general", "--sheet", "history"},
       O{"general", true, std::nullopt}},
  };
  const auto index = catalogue();
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(LaunchOptions::parse(c.args, index), c.expected) << joined;
  }
}

TEST(LaunchOptions, EveryTabNameIsAccepted) {
  // An empty lookup is enough here, as no --setting is passed.
  for (const auto& tab : LaunchOptions::validTabs()) {
    EXPECT_EQ(LaunchOptions::parse({"x", "--tab", tab}, {}).initialTab, tab);
  }
  // Fixes the number of tabs, so adding or removing one has to be acknowledged here.
  EXPECT_EQ(LaunchOptions::validTabs().size(), 9u);
}

TEST(HomeTabRequest, OnlyAStringNamingATabIsTaken) {
  EXPECT_EQ(HomeTabRequest::kNotificationName, "com.brenlow.klovi.open-tab");
  EXPECT_EQ(HomeTabRequest::validTab(QVariant(QStringLiteral("Dictation"))), "dictation");
  // "history" is a value of --sheet, not the name of a tab.
  EXPECT_EQ(HomeTabRequest::validTab(QVariant(QStringLiteral("history"))), std::nullopt);
  EXPECT_EQ(HomeTabRequest::validTab(QVariant(42)), std::nullopt);
  EXPECT_EQ(HomeTabRequest::validTab(QVariant()), std::nullopt);
}

TEST(AppResidency, Decisions) {
  using R = AppResidency;
  EXPECT_EQ(R::quitAction("com.apple.dock"), R::QuitAction::terminateWithHelper);
  // The sender must match in full; sharing the prefix "com.apple.dock" is not enough.
  EXPECT_EQ(R::quitAction("com.apple.dock2"), R::QuitAction::terminate);
  EXPECT_EQ(R::quitAction(std::nullopt), R::QuitAction::terminate);
  // A true first or third argument brings the window forward. The second matters only when both
  // are false, where it chooses between waiting and showing the main window.
  EXPECT_EQ(R::reopenAction(true, true, false), R::ReopenAction::bringForward);
  EXPECT_EQ(R::reopenAction(false, true, true), R::ReopenAction::bringForward);
  EXPECT_EQ(R::reopenAction(false, true, false), R::ReopenAction::waitForPendingOpen);
  EXPECT_EQ(R::reopenAction(false, false, false), R::ReopenAction::showMainWindow);
  // The one hideable combination comes first; each line after it flips a single input.
  EXPECT_TRUE(R::hideableWindow(false, false, true));
  EXPECT_FALSE(R::hideableWindow(true, false, true));
  EXPECT_FALSE(R::hideableWindow(false, true, true));
  EXPECT_FALSE(R::hideableWindow(false, false, false));
}

}  // namespace
}  // namespace klovi::app
