// home::HomeTab: the seven tabs of the home window, in rail order, and the
// mapping from the words that name them: the --tab launch option, the
// open-tab requests of the other programs and the settings segments' tab
// tokens ("summaries" and "quicknotes" included).
//
// A plain value; any thread.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "klovi/app/settings/settings_index.h"

namespace klovi::gui::home {

class HomeTab {
 public:
  enum Value : int {
    general,
    transcription,
    summarization,
    providers,
    recordings,
    voice,
    dictation
  };

  static constexpr std::array<Value, 7> kAll = {general,    transcription, summarization, providers,
                                                recordings, voice,         dictation};

  constexpr HomeTab(Value value) : value_(value) {}  // NOLINT: a tab is its value
  constexpr operator Value() const { return value_; }

  // The tab a token names, compared exactly (case-sensitive, untrimmed);
  // none for no token, the empty one or any other word.
  static std::optional<HomeTab> from(std::optional<std::string_view> token);
  // The tab showing a settings segment (through its tab token).
  static std::optional<HomeTab> of(klovi::app::SettingsSegment segment);

  // The rail's tag and accessible object name: "general", ..., "voice".
  std::string_view tag() const;
  // The rail title without a count: "General", ..., "Quick Notes".
  std::string_view title() const;

 private:
  Value value_;
};

}  // namespace klovi::gui::home
