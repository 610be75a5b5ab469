// The meeting prompt's effects: registering categories under the category
// lock, the refused-pick banner, the withdraw mode.
//
// Threading: main thread (the registration blocks it for at most the lock's
// polling and two 2 s queries).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "meeting_banner.h"
#include "notify_context.h"

namespace klovi::recorder {

// Runs `body` under ".notify-categories.lock" in the state folder; false
// without running it when the lock stayed busy (about 5 s). A lock file
// that cannot be opened runs the body unguarded.
bool withNotifyCategoryLock(NotifyContext& ctx, const std::function<void()>& body);

// Registers `identifier` with `actions` beside the categories still worth
// keeping; `isOurs` tells which existing categories the caller prunes
// (`keep` decides among them). False when the registry was unanswered.
// Caller holds the category lock.
bool registerMeetingCategoryLocked(NotifyContext& ctx, const std::string& identifier,
                                   const std::vector<meeting::MenuItem>& items);

// The prompt's category for `items`, registered under the lock; true only
// when it is now registered.
bool registerMeetingCategory(NotifyContext& ctx, const std::string& identifier,
                             const std::vector<meeting::MenuItem>& items);

// The silence warning's category, registered under the lock.
bool registerSilenceCategory(NotifyContext& ctx);

// "~/.config/klovi/template-shortcuts.json".
std::string rosterPath(NotifyContext& ctx);

[[noreturn]] void runWithdrawMeetingPrompt(NotifyContext& ctx, std::optional<double> before);

}  // namespace klovi::recorder
