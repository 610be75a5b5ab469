// platform::MemNotificationCenter: a notification center in memory, for
// tests of the code that posts and answers banners. Its answers are set by
// the test: the permission status (or no answer), whether adds fail, whether
// the delivered list is answered; respond() plays a user's click.
//
// Threading: every call may come from any thread; respond() calls the
// handler on the calling thread, without the object's lock.
#pragma once

#include <map>
#include <mutex>

#include "klovi/platform/notification_center.h"

namespace klovi::platform {

class MemNotificationCenter final : public NotificationCenter {
 public:
  // What the center answers; change them at any time.
  struct Script {
    bool usable = true;
    std::optional<NotificationAuthorization> status = NotificationAuthorization::authorized;
    // The answer to a permission request: granted, or none for no answer.
    std::optional<bool> grant = true;
    bool failAdds = false;
    bool answerDelivered = true;
    bool answerCategories = true;
  };

  // A banner as it was posted.
  struct Posted {
    std::string identifier;
    NotificationContent content;
    std::vector<NotificationAction> actions;  // the category's, when registered
  };

  void setScript(const Script& script);
  // Every banner added so far, in order.
  std::vector<Posted> posted();
  // Every broadcastOpenTab argument so far.
  std::vector<std::string> openTabs();
  int authorizationRequests();

  // Plays the user answering banner `identifier` with `action` (a
  // category's action identifier, or NotificationResponse::kDefaultAction
  // or kDismissAction): the banner leaves the delivered list and the
  // handler hears it. Answers false when no such banner is shown.
  bool respond(const std::string& identifier, std::string_view action);

  bool usable() override;
  std::optional<NotificationAuthorization> authorizationStatus(std::chrono::milliseconds) override;
  std::optional<std::expected<bool, Error>> requestAuthorization(
      std::chrono::milliseconds) override;
  std::optional<NotificationCategories> categories(std::chrono::milliseconds) override;
  [[nodiscard]] std::expected<void, Error> setCategories(
      const NotificationCategories& categories) override;
  [[nodiscard]] std::expected<void, Error> add(const std::string& identifier,
                                               const NotificationContent& content,
                                               std::chrono::milliseconds) override;
  std::optional<std::vector<DeliveredNotification>> delivered(std::chrono::milliseconds) override;
  void removeDelivered(const std::vector<std::string>& identifiers) override;
  void setResponseHandler(std::function<void(const NotificationResponse&)> handler) override;
  // Every banner here is this process's own, answered through the response
  // handler, so the observer is kept and never called.
  void setClosedObserver(std::function<bool(const std::string&)> observer) override;
  void broadcastOpenTab(const std::string& tab) override;

 private:
  std::mutex mu_;
  Script script_;
  NotificationCategories categories_;
  std::vector<Posted> posted_;
  std::vector<DeliveredNotification> delivered_;
  std::vector<std::string> openTabs_;
  int requests_ = 0;
  std::function<void(const NotificationResponse&)> handler_;
  std::function<bool(const std::string&)> closedObserver_;
};

}  // namespace klovi::platform
