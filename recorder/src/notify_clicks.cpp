#include "notify_clicks.h"

namespace klovi::recorder {
const std::vector<SilenceChoice>& silenceChoices() {
  static const std::vector<SilenceChoice> choices = {
      {"klovi.silence:snooze-5", "Snooze 5 minutes", 5},
      {"klovi.silence:snooze-10", "Snooze 10 minutes", 10},
      {"klovi.silence:snooze-15", "Snooze 15 minutes", 15},
      {"klovi.silence:ignore", "Ignore for this call", std::nullopt},
  };
  return choices;
}

std::optional<NotifyClickTarget> silenceClickTarget(const std::string& marker,
                                                    const std::string& actionIdentifier,
                                                    bool isCustomAction) {
  if (!isCustomAction) return std::nullopt;
  for (const auto& choice : silenceChoices()) {
    if (actionIdentifier != choice.actionID) continue;
    if (choice.minutes) return click::SnoozeSilence{marker, *choice.minutes};
    return click::IgnoreSilence{marker};
  }
  return std::nullopt;
}

}  // namespace klovi::recorder
