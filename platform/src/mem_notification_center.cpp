/*
 * Holds notification state in memory behind one mutex and answers from the Script given to
 * setScript(). add() records a notification twice: in a log of posts, which later calls leave
 * alone, and in the list of those still showing, which respond() and removeDelivered() shrink. The
 * timeouts passed in are ignored; an empty optional is a scripted silence, not a wait that ran
 * out.
 */
#include "klovi/platform/mem_notification_center.h"

#include <algorithm>

namespace klovi::platform {

void MemNotificationCenter::setScript(const Script& script) {
  std::lock_guard lock(mu_);
  // Replaces the whole script, including a status that an earlier requestAuthorization() had
  // changed.
  script_ = script;
}

std::vector<MemNotificationCenter::Posted> MemNotificationCenter::posted() {
  std::lock_guard lock(mu_);
  return posted_;
}

std::vector<std::string> MemNotificationCenter::openTabs() {
  std::lock_guard lock(mu_);
  return openTabs_;
}

int MemNotificationCenter::authorizationRequests() {
  std::lock_guard lock(mu_);
  return requests_;
}

bool MemNotificationCenter::respond(const std::string& identifier, std::string_view action) {
  std::function<void(const NotificationResponse&)> handler;
  NotificationResponse response;
  {
    std::lock_guard lock(mu_);
    auto shown = std::find_if(delivered_.begin(), delivered_.end(),
                              [&](const auto& d) { return d.identifier == identifier; });
    if (shown == delivered_.end()) return false;
    // Copied out before the erase, which makes shown invalid.
    response = {identifier, std::string(action), shown->userInfo, shown->categoryIdentifier};
    delivered_.erase(shown);
    handler = handler_;
  }
  // Called after mu_ is released, so the handler can call back into this object without waiting
  // for a lock its own thread holds.
  if (handler) handler(response);
  return true;
}

bool MemNotificationCenter::usable() {
  std::lock_guard lock(mu_);
  return script_.usable;
}

std::optional<NotificationAuthorization> MemNotificationCenter::authorizationStatus(
    std::chrono::milliseconds) {
  std::lock_guard lock(mu_);
  return script_.status;
}

std::optional<std::expected<bool, Error>> MemNotificationCenter::requestAuthorization(
    std::chrono::milliseconds) {
  std::lock_guard lock(mu_);
  ++requests_;
  if (!script_.grant) return std::nullopt;
  // Just the first answer settles the status. If it is already denied, a scripted grant of true is
  // still returned but the status stays denied.
  if (script_.status == NotificationAuthorization::notDetermined) {
    script_.status =
        *script_.grant ? NotificationAuthorization::authorized : NotificationAuthorization::denied;
  }
  return std::expected<bool, Error>(*script_.grant);
}

std::optional<NotificationCategories> MemNotificationCenter::categories(std::chrono::milliseconds) {
  std::lock_guard lock(mu_);
  if (!script_.answerCategories) return std::nullopt;
  return categories_;
}

std::expected<void, Error> MemNotificationCenter::setCategories(
    const NotificationCategories& categories) {
  std::lock_guard lock(mu_);
  categories_ = categories;
  return {};
}

std::expected<void, Error> MemNotificationCenter::add(const std::string& identifier,
                                                      const NotificationContent& content,
                                                      std::chrono::milliseconds) {
  std::lock_guard lock(mu_);
  // A refused add leaves no trace in the log or among the delivered.
  if (script_.failAdds) return std::unexpected(Error::io("the notification was refused"));
  // The category's actions are copied as they stand now, so a later setCategories() does not alter
  // what was posted. An unregistered category gives no actions.
  auto category = categories_.find(content.categoryIdentifier);
  posted_.push_back(
      {identifier, content,
       category == categories_.end() ? std::vector<NotificationAction>{} : category->second});
  delivered_.push_back({identifier, content.categoryIdentifier, content.userInfo, 0});
  return {};
}

std::optional<std::vector<DeliveredNotification>> MemNotificationCenter::delivered(
    std::chrono::milliseconds) {
  std::lock_guard lock(mu_);
  if (!script_.answerDelivered) return std::nullopt;
  return delivered_;
}

void MemNotificationCenter::removeDelivered(const std::vector<std::string>& identifiers) {
  std::lock_guard lock(mu_);
  // Identifiers that match nothing are ignored.
  std::erase_if(delivered_, [&](const auto& d) {
    return std::find(identifiers.begin(), identifiers.end(), d.identifier) != identifiers.end();
  });
}

void MemNotificationCenter::setResponseHandler(
    std::function<void(const NotificationResponse&)> handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

void MemNotificationCenter::setClosedObserver(std::function<bool(const std::string&)> observer) {
  std::lock_guard lock(mu_);
  closedObserver_ = std::move(observer);
}

void MemNotificationCenter::broadcastOpenTab(const std::string& tab) {
  std::lock_guard lock(mu_);
  openTabs_.push_back(tab);
}

}  // namespace klovi::platform
