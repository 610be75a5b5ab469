/*
 * Reads from the command line which tab, sheet or setting to show at launch, passing over words it
 * does not know. The last use of an option counts, even when its value is bad and clears an
 * earlier one.
 */
#include "klovi/app/env/launch_options.h"

#include <algorithm>
#include <cctype>

namespace klovi::app {
namespace {

std::string lowerCased(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

const std::set<std::string, std::less<>>& LaunchOptions::validTabs() {
  static const std::set<std::string, std::less<>> tabs = {
      "general",    "transcription", "summarization", "summaries", "providers",
      "recordings", "voice",         "quicknotes",    "dictation"};
  return tabs;
}

LaunchOptions LaunchOptions::parse(const std::vector<std::string>& arguments,
                                   const SettingTab& settingTab) {
  LaunchOptions options;
  std::optional<std::string> settingTabName;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word != "--tab" && word != "--sheet" && word != "--setting") continue;
    std::optional<std::string> value;
    // A word starting with "--" is the next option, not a value: "--tab --sheet history" leaves
    // the tab unset and still opens the history.
    if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("--")) {
      value = lowerCased(arguments[++i]);
    }
    if (word == "--tab") {
      options.initialTab = value && validTabs().contains(*value) ? value : std::nullopt;
    } else if (word == "--sheet") {
      options.openHistorySheet = value == "history";
    } else {
      settingTabName = value && settingTab ? settingTab(*value) : std::nullopt;
      options.initialSetting = settingTabName ? value : std::nullopt;
    }
  }
  // Applied after the loop so that a recognised setting decides the tab whichever option came
  // first.
  if (settingTabName) options.initialTab = std::move(settingTabName);
  return options;
}

}  // namespace klovi::app
