// The clicks whose work lies beyond opening something: a meeting prompt's
// buttons, a record start, the silence warning's buttons.
//
// Threading: main thread, as the delegate.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "click_target.h"
#include "meeting_banner.h"
#include "notify_category.h"
#include "notify_context.h"

namespace klovi::recorder {

// The target a response stands for: a body click keeps the banner's target;
// a button of a meeting prompt (a record-start banner) picks its start,
// checked against `roster`, which is read only for a template pick; any
// other button nothing.
std::optional<NotifyClickTarget> notifyClickAction(
    const std::string& actionIdentifier, const NotifyClickTarget& target, bool isCustomAction,
    const std::function<std::vector<meeting::RosterEntry>()>& roster);
// The same with the roster read from the template shortcut file.
std::optional<NotifyClickTarget> applyNotifyClickAction(NotifyContext& ctx,
                                                        const std::string& actionIdentifier,
                                                        const NotifyClickTarget& target,
                                                        bool isCustomAction);

// Tells the user a meeting prompt's pick was refused, then calls `then`.
void reportMeetingTemplateRefusal(NotifyContext& ctx, std::function<void()> then);

// One button of the silence warning, in the order they are shown.
struct SilenceChoice {
  std::string actionID;
  std::string title;
  std::optional<int> minutes;  // none: ignore for the rest of the call
};
const std::vector<SilenceChoice>& silenceChoices();

inline constexpr std::string_view kSilenceCategoryID = "klovi.silence-warning";
// The silence warning's category: one action per choice in order, each
// answered only at an unlocked desktop, no category options. Registers
// nothing.
NotifyCategory silenceCategory();

// The silence warning's button `actionIdentifier` on the recording
// `marker`; nothing for a body click or another button.
std::optional<NotifyClickTarget> silenceClickTarget(const std::string& marker,
                                                    const std::string& actionIdentifier,
                                                    bool isCustomAction);

void startRecordingFromNotifyClick(NotifyContext& ctx, const std::optional<std::string>& templateID,
                                   std::function<void()> then);
// Runs the silence-ignore script with the marker (and the minutes, for a
// snooze), waiting at most `waitSeconds`; the outcome as the log says it.
// Blocks its thread.
std::string runSilenceIgnoreScript(NotifyContext& ctx, const std::string& script,
                                   const std::string& marker, std::optional<int> snoozeMinutes,
                                   double waitSeconds);
void ignoreSilenceFromNotifyClick(NotifyContext& ctx, const std::string& marker,
                                  std::optional<int> snoozeMinutes, std::function<void()> then);

}  // namespace klovi::recorder
