// The rows of each segment of the settings catalogue, in display order; the
// catalogue (SettingsIndex) builds each list once from these.
#pragma once

#include <vector>

#include "klovi/app/settings/settings_index.h"

namespace klovi::app::internal {

std::vector<SettingsIndexEntry> generalRows();
std::vector<SettingsIndexEntry> transcriptionRows();
std::vector<SettingsIndexEntry> summariesRows();
std::vector<SettingsIndexEntry> providersRows();
std::vector<SettingsIndexEntry> recordingsRows();
std::vector<SettingsIndexEntry> quickNotesRows();
std::vector<SettingsIndexEntry> dictationRows();

}  // namespace klovi::app::internal
