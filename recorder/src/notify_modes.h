// The recorder's notification modes and the click routing they share.
//
// runNotify, runNotifyColdRoute and the permission modes never return: they
// end the process with status 0 and report only through "notify: " lines on
// standard error. They run on the main thread and then run the runtime.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "click_journal.h"
#include "click_target.h"
#include "notify_context.h"

namespace klovi::recorder {

// The --notify mode. `clickToken` is absent or a token the resolver
// accepted.
[[noreturn]] void runNotify(NotifyContext& ctx, const std::string& title, const std::string& body,
                            const std::optional<std::string>& clickToken,
                            const std::optional<std::string>& soundName, bool allowAuthRequest,
                            bool meetingPrompt);

// Posts a banner without a click from a thread of its own; `then` runs
// once the attempt is over, on whatever thread.
void postNotification(NotifyContext& ctx, const std::string& title, const std::string& body,
                      const std::optional<std::string>& soundName,
                      std::function<void()> then = nullptr);

// The launch without arguments: routes a click whose poster has gone.
[[noreturn]] void runNotifyColdRoute(NotifyContext& ctx);

// The target of a journalled banner found clicked at wall-clock time `now`:
// expired once its stamp has passed; a silence warning's token is refused as
// actionOnly (the journal keeps the banner's token, not the button pressed).
[[nodiscard]] NotifyClickResolution resolveJournalledClick(const NotifyClickJournalEntry& entry,
                                                           double now);

// What a banner shows for these texts: the sound's name (none or empty: the
// desktop's default), the click payload of `clickToken` with its expiry
// stamp, and the category whose buttons it carries (empty: none).
std::string notificationSound(const std::optional<std::string>& name);
platform::NotificationContent notifyContent(const std::string& title, const std::string& body,
                                            const std::optional<std::string>& sound,
                                            const std::optional<std::string>& clickToken,
                                            std::optional<double> expiresAt,
                                            const std::string& category);

// --notif-auth-status and --request-notif-auth.
[[noreturn]] void runNotifAuthStatus(NotifyContext& ctx);
[[noreturn]] void runRequestNotifAuth(NotifyContext& ctx);

// What a click does. `claim` is asked before a click is routed; `done`
// runs once it has settled.
struct NotifyDelegate {
  std::function<void()> done;
  std::function<bool()> claim = [] { return true; };
};

// Makes `delegate` the receiver of the responses to this process's banners
// (handled on the main thread).
void installNotifyDelegate(NotifyContext& ctx, std::shared_ptr<NotifyDelegate> delegate);

// Main thread only.
void handleNotifyResponse(NotifyContext& ctx, const NotifyDelegate& delegate,
                          const platform::NotificationResponse& response);
void performNotifyClick(NotifyContext& ctx, const NotifyClickTarget& target,
                        std::function<void()> then);
void openCompanionAppOnRecordings(NotifyContext& ctx);
void openCompanionAppOnNote(NotifyContext& ctx, const std::string& marker);
std::optional<std::string> companionAppPath(NotifyContext& ctx);
// Opens `url` with the desktop's handler of its scheme (xdg-open).
void openURL(NotifyContext& ctx, const std::string& url);

// Permission words.
std::string notifAuthStatusName(std::optional<platform::NotificationAuthorization> status);
bool notifAuthDelivers(platform::NotificationAuthorization status);
void writeNotifAuthStatus(NotifyContext& ctx, const std::string& name);

}  // namespace klovi::recorder
