// platform::NotificationCenter: the desktop's user notifications, as one
// program posts, lists and withdraws them and hears their clicks.
//
// makeDesktopNotificationCenter() speaks the freedesktop Notifications
// interface on the session bus; MemNotificationCenter
// (mem_notification_center.h) keeps banners in memory for tests. The desktop
// has no registry of categories and no list of delivered banners, so the
// desktop implementation keeps both as per-user files (FORMAT.md).
//
// Threading: every call may come from any thread. Calls that wait say so and
// never wait longer than their time-out. The response handler runs on a
// thread of the implementation, never while a lock of the caller is needed.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/platform/error.h"

namespace klovi::platform {

// The permission to show banners, as the platform numbers it. Values other
// than these may come from a platform; callers treat them as unknown.
enum class NotificationAuthorization : int {
  notDetermined = 0,
  denied = 1,
  authorized = 2,
  provisional = 3,
  ephemeral = 4,
};

// One button of a category.
struct NotificationAction {
  std::string identifier;
  std::string title;
  friend bool operator==(const NotificationAction&, const NotificationAction&) = default;
};

// A registry of categories: identifier to the category's buttons.
using NotificationCategories = std::map<std::string, std::vector<NotificationAction>>;

// What a banner shows and carries.
struct NotificationContent {
  std::string title;
  std::string body;
  // The sound's name; empty: the desktop's default sound.
  std::string sound;
  // Opaque bytes handed back with each response to the banner; empty: none.
  std::string userInfo;
  // A registered category whose actions become the banner's buttons; empty:
  // no buttons. A banner with user info can also be clicked on its body.
  std::string categoryIdentifier;
};

// A user's answer to a banner.
struct NotificationResponse {
  // Action identifiers that are not buttons of a category.
  static constexpr std::string_view kDefaultAction = "default";  // the body was clicked
  static constexpr std::string_view kDismissAction = "dismiss";  // the user closed it

  std::string requestIdentifier;
  std::string actionIdentifier;
  std::string userInfo;
  std::string categoryIdentifier;
};

// A banner the desktop still shows.
struct DeliveredNotification {
  std::string identifier;
  std::string categoryIdentifier;
  std::string userInfo;
  double deliveredAt = 0;  // seconds since 1970
  friend bool operator==(const DeliveredNotification&, const DeliveredNotification&) = default;
};

class NotificationCenter {
 public:
  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;
  virtual ~NotificationCenter() = default;

  // Whether this process can reach a notification facility at all (the
  // desktop one: a session bus it is connected to). Does not block.
  virtual bool usable() = 0;

  // The current permission; none when the facility did not answer within
  // `timeout`. Blocks up to `timeout`.
  virtual std::optional<NotificationAuthorization> authorizationStatus(
      std::chrono::milliseconds timeout) = 0;

  // Asks for permission. Answers whether it was granted; none when no answer
  // came within `timeout`. Errors: io when the facility refused the request.
  // Blocks up to `timeout`.
  virtual std::optional<std::expected<bool, Error>> requestAuthorization(
      std::chrono::milliseconds timeout) = 0;

  // The registered categories of this user's programs, identifier to
  // actions; none when the registry could not be read within `timeout`.
  virtual std::optional<NotificationCategories> categories(std::chrono::milliseconds timeout) = 0;

  // Replaces the whole registry with `categories`, for banners posted after
  // it by any process of this user. Errors: those of writing the registry.
  // Blocks on the file system.
  [[nodiscard]] virtual std::expected<void, Error> setCategories(
      const NotificationCategories& categories) = 0;

  // Shows a banner under the request identifier `identifier`. Errors: io when
  // the facility refused it or did not answer within `timeout`. Blocks up to
  // `timeout`.
  [[nodiscard]] virtual std::expected<void, Error> add(const std::string& identifier,
                                                       const NotificationContent& content,
                                                       std::chrono::milliseconds timeout) = 0;

  // The banners of this user's programs still shown, oldest first; none when
  // the list could not be had within `timeout`. Blocks up to `timeout`.
  virtual std::optional<std::vector<DeliveredNotification>> delivered(
      std::chrono::milliseconds timeout) = 0;

  // Withdraws the banners with these request identifiers (unknown ones are
  // passed over). Blocks briefly on the facility.
  virtual void removeDelivered(const std::vector<std::string>& identifiers) = 0;

  // From now on, every response to a banner this object posted goes to
  // `handler`, on a thread of the implementation; nullptr: responses are
  // dropped. Responses to other processes' banners never reach it.
  virtual void setResponseHandler(std::function<void(const NotificationResponse&)> handler) = 0;

  // From now on, `observer` hears the request identifier of every listed
  // banner of this user's programs that this process sees leave the screen
  // without a click (closed by the user or withdrawn) and does not answer
  // itself, before the banner leaves the delivered list, on a thread of the
  // implementation; nullptr: nobody hears them. Such a banner was no click,
  // so whoever keeps clicks by elimination can forget it first. An observer
  // that answers false keeps the banner listed, as one closed unseen.
  virtual void setClosedObserver(std::function<bool(const std::string&)> observer) = 0;

  // Tells every running Klovi application to show its tab `tab`; there is
  // no answer. Does not wait for a receiver.
  virtual void broadcastOpenTab(const std::string& tab) = 0;
};

// The freedesktop Notifications service on the session bus at `busAddress`
// (as in DBUS_SESSION_BUS_ADDRESS; empty: not usable), with its category
// registry and delivered list in the folder `stateDir`, which must exist.
// Every banner names the desktop entry "klovi-recorder" and carries Klovi's
// icon: the install's own (share/icons/hicolor/scalable/apps/klovi.svg
// beside the running program's bin/) as a file URL, else the icon theme's
// "klovi".
// Never fails: without a bus the result is not usable() and every call
// answers as a facility that does not answer.
std::unique_ptr<NotificationCenter> makeDesktopNotificationCenter(const std::string& busAddress,
                                                                  const std::string& stateDir);

// Whether a freedesktop Notifications service on the session bus at
// `busAddress` (empty: none) answers GetServerInformation within `timeout`.
// Posts nothing, listens to nothing, keeps no connection. Blocks up to
// `timeout` (plus connecting to the bus).
bool notificationServerAnswers(const std::string& busAddress, std::chrono::milliseconds timeout);

}  // namespace klovi::platform
