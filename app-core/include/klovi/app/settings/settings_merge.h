// app::SettingsMerge: the three-way merge of the settings a screen edits
// (`current`) with the settings the screen last knew to be on disk
// (`baseline`) and the file at the moment of writing (`fresh`). A field the
// user changed since the baseline keeps the user's value; every other field
// takes the file's. A field changed and changed back counts as untouched.
//
// Threading: pure functions over values; the field table is built once,
// thread-safely; any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "klovi/app/settings/klovi_settings.h"

namespace klovi::app {

class SettingsMerge {
 public:
  SettingsMerge() = delete;

  struct Field {
    std::string label;  // the KloviSettings member's name
    // Whether the field differs between the two values (text compared by
    // canonical equivalence).
    std::function<bool(const KloviSettings&, const KloviSettings&)> isTouched;
    // Copies the field from the source into the destination.
    std::function<void(const KloviSettings& source, KloviSettings& destination)> carry;
    bool debounced = false;  // edits of it wait until typing pauses
  };

  // One Field per member of KloviSettings (37), in declaration order.
  static const std::vector<Field>& mergedFields();

  static KloviSettings merge(const KloviSettings& current, const KloviSettings& baseline,
                             const KloviSettings& fresh);
};

}  // namespace klovi::app
