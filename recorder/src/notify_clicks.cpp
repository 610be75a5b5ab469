/*
 * Turns a response to a banner, be it a body click or a pressed button, into the target the click
 * routing then acts on, or into nothing when there is nothing to route. The list of silence
 * choices feeds both the category that carries the buttons and the lookup that reads a pressed one
 * back, so the two agree on the identifiers. Nothing is opened or started here.
 */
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

NotifyCategory silenceCategory() {
  NotifyCategory category{std::string(kSilenceCategoryID), {}, {}};
  for (const auto& choice : silenceChoices()) {
    category.actions.push_back({choice.actionID, choice.title, {.authenticationRequired = true}});
  }
  return category;
}

std::optional<NotifyClickTarget> notifyClickAction(
    const std::string& actionIdentifier, const NotifyClickTarget& target, bool isCustomAction,
    const std::function<std::vector<meeting::RosterEntry>()>& roster) {
  if (!isCustomAction) return target;
  if (!std::holds_alternative<click::StartRecording>(target)) return std::nullopt;
  auto pick = meeting::parse(actionIdentifier);
  if (!pick) return std::nullopt;
  // A plain pick needs no roster entries, so the callback stays uncalled and the pick is resolved
  // against an empty list.
  const auto entries = std::holds_alternative<meeting::PlainPick>(*pick)
                           ? std::vector<meeting::RosterEntry>{}
                           : roster();
  auto resolution = meeting::resolve(*pick, entries);
  if (!resolution) return std::nullopt;
  return click::StartRecording{*resolution};
}

std::optional<NotifyClickTarget> silenceClickTarget(const std::string& marker,
                                                    const std::string& actionIdentifier,
                                                    bool isCustomAction) {
  if (!isCustomAction) return std::nullopt;
  for (const auto& choice : silenceChoices()) {
    if (actionIdentifier != choice.actionID) continue;
    // "klovi.silence:snooze-10" yields a snooze of 10 minutes; the number comes from the table,
    // not from the identifier's text.
    if (choice.minutes) return click::SnoozeSilence{marker, *choice.minutes};
    return click::IgnoreSilence{marker};
  }
  return std::nullopt;
}

}  // namespace klovi::recorder
