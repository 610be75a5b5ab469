#include "notify_clicks.h"

namespace klovi::recorder {
namespace {

struct SilenceChoice {
  const char* actionID;
  std::optional<int> minutes;
};

constexpr SilenceChoice kSilenceChoices[] = {
    {"klovi.silence:snooze-5", 5},
    {"klovi.silence:snooze-10", 10},
    {"klovi.silence:snooze-15", 15},
    {"klovi.silence:ignore", std::nullopt},
};

}  // namespace

std::optional<NotifyClickTarget> silenceClickTarget(const std::string& marker,
                                                    const std::string& actionIdentifier,
                                                    bool isCustomAction) {
  if (!isCustomAction) return std::nullopt;
  for (const auto& choice : kSilenceChoices) {
    if (actionIdentifier != choice.actionID) continue;
    if (choice.minutes) return click::SnoozeSilence{marker, *choice.minutes};
    return click::IgnoreSilence{marker};
  }
  return std::nullopt;
}

void ignoreSilenceFromNotifyClick(NotifyContext& ctx, const std::string&, std::optional<int>,
                                  std::function<void()> then) {
  ctx.say("notify: silence ignore from a click is not available in this build\n");
  if (then) then();
}

}  // namespace klovi::recorder
