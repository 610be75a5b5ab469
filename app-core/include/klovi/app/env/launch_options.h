// app::LaunchOptions: the command-line options that open the application on
// a tab (--tab), on the recordings history sheet (--sheet history) or on one
// setting (--setting section.name). klovi-recorder passes --tab when it
// starts the application.
//
// A plain value; parse from any thread.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::app {

struct LaunchOptions {
  // The tab token of the settings section that shows the setting `id`
  // (matched exactly), or none when the catalogue holds no such setting.
  // The settings catalogue fills it (SettingsIndex::tabOfSetting); an empty
  // function knows no setting.
  using SettingTab = std::function<std::optional<std::string>(std::string_view id)>;

  std::optional<std::string> initialTab;  // a lower-case tab name
  bool openHistorySheet = false;
  std::optional<std::string> initialSetting;  // a lower-case setting id

  // Both the home window's tab names and the settings sections' names; the
  // application shell decides which tab each one shows.
  static const std::set<std::string, std::less<>>& validTabs();

  // Walks the whole argument list (the program's path first). Option words
  // are matched exactly; a value is the next argument unless it begins with
  // "--". A later option replaces an earlier one, also when it sets nothing.
  // An unknown tab, sheet or setting leaves the field empty; a setting the
  // catalogue holds makes its section the tab, over any --tab. Never fails.
  static LaunchOptions parse(const std::vector<std::string>& arguments,
                             const SettingTab& settingTab);

  friend bool operator==(const LaunchOptions&, const LaunchOptions&) = default;
};

}  // namespace klovi::app
