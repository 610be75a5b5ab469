/*
 * Decides which settings rows can be shown in the current state. A row counts as reachable when
 * its segment is visible and its requirement, if it has one, is met. The two list functions split
 * the same rows on that single test, so each row lands in exactly one of the lists and keeps its
 * order.
 */
#include "klovi/app/settings/settings_visibility.h"

#include <algorithm>

#include "klovi/app/settings/provider_order.h"

namespace klovi::app {

std::set<std::string> SettingsVisibility::providers(LLMProvider pinned,
                                                    const std::vector<std::string>& autoOrder) {
  // A pinned provider is the only one in use, and the automatic order is then not consulted.
  if (pinned != LLMProvider::automatic) return {std::string(rawValue(pinned))};
  std::set<std::string> inUse;
  for (const ProviderOrder::Row& row : ProviderOrder::rows(autoOrder)) {
    if (row.enabled) inUse.insert(row.id);
  }
  return inUse;
}

bool SettingsReachability::isReachable(const SettingsIndexEntry& row,
                                       const SettingsVisibility& visibility) {
  // A hidden segment rules the row out before its requirement is looked at.
  if (!visibility.segments.contains(row.segment)) return false;
  if (!row.requirement) return true;
  const SettingsRequirement& need = *row.requirement;
  switch (need.kind) {
    case SettingsRequirement::Kind::provider:
      return visibility.availableProviders.contains(need.provider);
    case SettingsRequirement::Kind::quickNoteField:
      return visibility.quickNoteFields.contains(need.field);
    case SettingsRequirement::Kind::obsidianDestination:
      return visibility.destinationIsObsidian;
    case SettingsRequirement::Kind::appleNotesDestination:
      return visibility.hasAppleNotesDestination;
    case SettingsRequirement::Kind::anyTestableProvider:
      // The on-device provider alone doesn't satisfy this; at least one other must be available.
      // An empty set gives false.
      return std::ranges::any_of(visibility.availableProviders, [](const std::string& name) {
        return name != ProviderOrder::kOnDeviceID;
      });
  }
  return false;
}

std::vector<SettingsIndexEntry> SettingsReachability::reachable(
    const SettingsVisibility& visibility, const std::vector<SettingsIndexEntry>& rows) {
  std::vector<SettingsIndexEntry> kept;
  for (const SettingsIndexEntry& row : rows) {
    if (isReachable(row, visibility)) kept.push_back(row);
  }
  return kept;
}

std::vector<SettingsIndexEntry> SettingsReachability::unreachable(
    const SettingsVisibility& visibility, const std::vector<SettingsIndexEntry>& rows) {
  std::vector<SettingsIndexEntry> kept;
  for (const SettingsIndexEntry& row : rows) {
    if (!isReachable(row, visibility)) kept.push_back(row);
  }
  return kept;
}

// An id that is not in the index loses focus, as does a row that belongs to another segment.
bool SettingsReachability::focusSurvives(std::string_view targetID, SettingsSegment segment) {
  const SettingsIndexEntry* row = SettingsIndex::entry(targetID);
  return row != nullptr && row->segment == segment;
}

}  // namespace klovi::app
