/*
 * Sorts a settings change as none, debounced or immediate by putting the old debounced values back
 * into the new settings and seeing whether any difference is left.
 */
#include "klovi/app/settings/settings_change_classifier.h"

#include "klovi/app/settings/settings_merge.h"

namespace klovi::app {

SettingsChangeKind SettingsChangeClassifier::classify(const KloviSettings& old,
                                                      const KloviSettings& now) {
  if (old == now) return SettingsChangeKind::none;
  KloviSettings withOldDebounced = now;
  for (const SettingsMerge::Field& f : SettingsMerge::mergedFields()) {
    if (f.debounced) f.carry(old, withOldDebounced);
  }
  // One remaining difference makes the whole change immediate.
  return withOldDebounced == old ? SettingsChangeKind::debounced : SettingsChangeKind::immediate;
}

}  // namespace klovi::app
