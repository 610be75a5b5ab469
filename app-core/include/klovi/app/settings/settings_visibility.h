// app::SettingsVisibility: a snapshot of what the settings window shows
// right now (segments, providers in use, quick-note placement fields,
// destination-dependent rows), which the home window builds each time it
// needs one; SettingsReachability judges catalogue rows against it.
//
// A plain value; any thread.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "klovi/app/settings/llm_provider.h"
#include "klovi/app/settings/settings_index.h"

namespace klovi::app {

struct SettingsVisibility {
  std::set<SettingsSegment> segments;
  bool destinationIsObsidian = false;
  bool hasAppleNotesDestination = false;
  std::set<std::string> availableProviders;  // provider raw names in use
  std::set<QuickNoteField> quickNoteFields;

  // The providers in use: the pinned one alone, or under auto the enabled
  // rows of the provider order (which always include "local-mlx").
  static std::set<std::string> providers(LLMProvider pinned,
                                         const std::vector<std::string>& autoOrder);

  friend bool operator==(const SettingsVisibility&, const SettingsVisibility&) = default;
};

class SettingsReachability {
 public:
  SettingsReachability() = delete;

  // Whether the row's segment is shown and its requirement, if any, holds.
  static bool isReachable(const SettingsIndexEntry& row, const SettingsVisibility& visibility);

  // The rows that are (or are not) reachable, in their order.
  static std::vector<SettingsIndexEntry> reachable(const SettingsVisibility& visibility,
                                                   const std::vector<SettingsIndexEntry>& rows);
  static std::vector<SettingsIndexEntry> unreachable(const SettingsVisibility& visibility,
                                                     const std::vector<SettingsIndexEntry>& rows);

  // Whether a pending focus on the row `targetID` survives moving to
  // `segment`: the catalogue holds that row and it sits in that segment.
  static bool focusSurvives(std::string_view targetID, SettingsSegment segment);
};

}  // namespace klovi::app
