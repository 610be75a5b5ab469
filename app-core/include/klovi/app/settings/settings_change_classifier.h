// app::SettingsChangeClassifier: what an edit of the settings asks of the
// auto-save: nothing (no field changed), a save at once, or a save once
// typing pauses (only the free-text fields a user types into, such as keys,
// endpoints and the retention days, changed).
//
// Threading: pure; any thread.
#pragma once

#include "klovi/app/settings/klovi_settings.h"

namespace klovi::app {

enum class SettingsChangeKind { none, immediate, debounced };

class SettingsChangeClassifier {
 public:
  SettingsChangeClassifier() = delete;

  static SettingsChangeKind classify(const KloviSettings& old, const KloviSettings& now);
};

}  // namespace klovi::app
