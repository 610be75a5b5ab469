#include "klovi/app/env/settings_index.h"

namespace klovi::app {

std::string_view tabName(SettingsSegment segment) {
  switch (segment) {
    case SettingsSegment::general:
      return "general";
    case SettingsSegment::transcription:
      return "transcription";
    case SettingsSegment::summaries:
      return "summaries";
    case SettingsSegment::providers:
      return "providers";
    case SettingsSegment::recordings:
      return "recordings";
    case SettingsSegment::quickNotes:
      return "quicknotes";
    case SettingsSegment::dictation:
      return "dictation";
  }
  return "general";
}

const SettingsIndexEntry* SettingsIndex::find(std::string_view id) const {
  const auto found = byID.find(id);
  return found == byID.end() ? nullptr : &found->second;
}

}  // namespace klovi::app
