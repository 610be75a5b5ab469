// app::SettingsIndex: the settings catalogue as a lookup from a setting's
// identifier ("section.setting", lower case) to its entry. The settings
// subsystem fills it; launch options only ask which section shows a setting.
//
// A plain value; read it from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace klovi::app {

// The settings section that shows a setting.
enum class SettingsSegment {
  general,
  transcription,
  summaries,
  providers,
  recordings,
  quickNotes,
  dictation,
};

// The tab name of a section: "general", ..., "quicknotes", "dictation".
std::string_view tabName(SettingsSegment segment);

struct SettingsIndexEntry {
  std::string id;
  SettingsSegment segment = SettingsSegment::general;
};

struct SettingsIndex {
  std::map<std::string, SettingsIndexEntry, std::less<>> byID;

  // The entry for `id` (compared exactly), or nullptr.
  const SettingsIndexEntry* find(std::string_view id) const;
};

}  // namespace klovi::app
