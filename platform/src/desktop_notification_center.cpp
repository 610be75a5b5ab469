// The freedesktop Notifications service over sd-bus.
//
// One connection per object. sd-bus is not thread-safe, so every use of the
// connection happens under mu_: calls from the caller's thread, and the
// processing of incoming signals on the object's own thread, which polls the
// connection without the lock and takes it only to read. Signals that a
// blocking call reads along the way wait in sd-bus's queue; the call then
// wakes the thread so they are handled at once.
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "klovi/platform/file_util.h"
#include "klovi/platform/notification_center.h"
#include "klovi/platform/url.h"
#include "notification_files.h"

namespace klovi::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kDesktopEntry = "klovi-recorder";
// Why the server says a banner closed, as NotificationClosed numbers them.
constexpr std::uint32_t kClosedExpired = 1;
constexpr std::uint32_t kClosedDismissed = 2;

// The icon a banner carries: the install's own, beside the running
// program's bin/ (a moved install still finds it), as a file URL; else the
// icon theme's "klovi".
std::string appIcon() {
  char self[PATH_MAX];
  if (::realpath("/proc/self/exe", self) != nullptr) {
    const std::string icon =
        joinPath(parentPath(parentPath(self)), "share/icons/hicolor/scalable/apps/klovi.svg");
    struct stat status {};
    if (::stat(icon.c_str(), &status) == 0 && S_ISREG(status.st_mode)) return fileURL(icon);
  }
  return "klovi";
}

std::uint64_t micros(std::chrono::milliseconds timeout) {
  return timeout.count() <= 0 ? 1 : static_cast<std::uint64_t>(timeout.count()) * 1000;
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Error busError(const sd_bus_error& error, int rc, std::string_view what) {
  std::string message(what);
  message += ": ";
  message += error.message != nullptr ? error.message : errnoMessage(-rc);
  return Error::io(message);
}

// What a signal of the service said; handled after the connection's lock is
// released.
struct BusEvent {
  bool invoked = false;  // ActionInvoked; otherwise NotificationClosed
  std::uint32_t id = 0;
  std::string action;
  std::uint32_t reason = 0;
};

struct Posted {
  std::string identifier;
  std::string userInfo;
  std::string category;
  bool answered = false;
};

class DesktopNotificationCenter final : public NotificationCenter {
 public:
  DesktopNotificationCenter(const std::string& busAddress, const std::string& stateDir)
      : files_(stateDir), appIcon_(appIcon()) {
    if (busAddress.empty() || !connect(busAddress)) return;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return;
    thread_ = std::thread([this] { loop(); });
  }

  ~DesktopNotificationCenter() override {
    if (thread_.joinable()) {
      stop_ = true;
      wakeLoop();
      thread_.join();
    }
    if (wake_ >= 0) ::close(wake_);
    std::lock_guard lock(mu_);
    if (match_ != nullptr) sd_bus_slot_unref(match_);
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  }

  bool usable() override { return bus_ != nullptr; }

  std::optional<NotificationAuthorization> authorizationStatus(
      std::chrono::milliseconds timeout) override {
    if (!serverAnswers(timeout)) return std::nullopt;
    return NotificationAuthorization::authorized;
  }

  std::optional<std::expected<bool, Error>> requestAuthorization(
      std::chrono::milliseconds timeout) override {
    // The desktop asks nobody: a service that answers shows banners.
    if (!serverAnswers(timeout)) return std::nullopt;
    return std::expected<bool, Error>(true);
  }

  std::optional<NotificationCategories> categories(std::chrono::milliseconds) override {
    auto registry = files_.categories();
    if (!registry) return std::nullopt;
    return std::move(*registry);
  }

  [[nodiscard]] std::expected<void, Error> setCategories(
      const NotificationCategories& categories) override {
    return files_.setCategories(categories);
  }

  [[nodiscard]] std::expected<void, Error> add(const std::string& identifier,
                                               const NotificationContent& content,
                                               std::chrono::milliseconds timeout) override;

  std::optional<std::vector<DeliveredNotification>> delivered(std::chrono::milliseconds) override {
    if (!usable()) return std::nullopt;
    auto records = files_.delivered();
    if (!records) return std::nullopt;
    std::vector<DeliveredNotification> banners;
    for (auto& record : *records) banners.push_back(std::move(record.banner));
    return banners;
  }

  void removeDelivered(const std::vector<std::string>& identifiers) override;

  void setResponseHandler(std::function<void(const NotificationResponse&)> handler) override {
    std::lock_guard lock(handlerMu_);
    handler_ = std::move(handler);
  }

  void setClosedObserver(std::function<bool(const std::string&)> observer) override {
    std::lock_guard lock(handlerMu_);
    closedObserver_ = std::move(observer);
  }

  void broadcastOpenTab(const std::string& tab) override {
    std::lock_guard lock(mu_);
    if (bus_ == nullptr) return;
    // No receiver answers a signal; a failed emit has nobody to tell.
    (void)sd_bus_emit_signal(bus_, "/com/brenlow/klovi", "com.brenlow.klovi", "OpenTab", "s",
                             tab.c_str());
    (void)sd_bus_flush(bus_);
  }

 private:
  bool connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return false;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
      sd_bus_unref(bus);
      return false;
    }
    // Listening starts before anything is posted, so no answer to our own
    // banner can pass unheard.
    if (sd_bus_add_match(bus, &match_, "type='signal',interface='org.freedesktop.Notifications'",
                         onSignal, this) < 0) {
      sd_bus_flush_close_unref(bus);
      return false;
    }
    bus_ = bus;
    actions_ = serverShowsActions();
    return true;
  }

  // Whether the service draws buttons; a service that does not say is
  // taken to. Asked once listening has begun.
  bool serverShowsActions() {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    bool actions = true;
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus_, &call, kService, kPath, kInterface,
                                       "GetCapabilities") >= 0 &&
        sd_bus_call(bus_, call, micros(std::chrono::milliseconds(500)), &error, &reply) >= 0) {
      actions = false;
      char** caps = nullptr;
      if (sd_bus_message_read_strv(reply, &caps) >= 0 && caps != nullptr) {
        for (char** c = caps; *c != nullptr; ++c) {
          if (std::string_view(*c) == "actions") actions = true;
          free(*c);
        }
        free(caps);
      }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return actions;
  }

  static int onSignal(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<DesktopNotificationCenter*>(data);
    BusEvent event;
    if (sd_bus_message_is_signal(message, kInterface, "ActionInvoked")) {
      const char* action = nullptr;
      if (sd_bus_message_read(message, "us", &event.id, &action) < 0) return 0;
      event.invoked = true;
      event.action = action != nullptr ? action : "";
    } else if (sd_bus_message_is_signal(message, kInterface, "NotificationClosed")) {
      if (sd_bus_message_read(message, "uu", &event.id, &event.reason) < 0) return 0;
    } else {
      return 0;
    }
    self->pending_.push_back(std::move(event));
    return 0;
  }

  void wakeLoop() {
    const std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
  }

  void loop() {
    while (!stop_) {
      pollfd fds[2] = {{-1, 0, 0}, {wake_, POLLIN, 0}};
      int timeoutMs = -1;
      {
        std::lock_guard lock(mu_);
        fds[0].fd = sd_bus_get_fd(bus_);
        const int events = sd_bus_get_events(bus_);
        fds[0].events = static_cast<short>(events < 0 ? POLLIN : events);
        std::uint64_t until = 0;
        if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) timeoutMs = 0;
      }
      if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) return;
      if ((fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        (void)::read(wake_, &count, sizeof count);
      }
      std::vector<BusEvent> events;
      {
        std::lock_guard lock(mu_);
        int rc = 0;
        do {
          rc = sd_bus_process(bus_, nullptr);
        } while (rc > 0);
        events.swap(pending_);
        if (rc < 0) stop_ = true;
      }
      for (const auto& event : events) handle(event);
    }
  }

  // Every listener takes a closed banner off the delivered list; only the
  // process that posted it answers it.
  void handle(const BusEvent& event) {
    std::optional<NotificationResponse> response;
    bool clicked = false;
    {
      std::lock_guard lock(postedMu_);
      // The service closes a clicked banner right after the click; that
      // close is part of the click, not a dismissal.
      if (event.invoked) {
        clicked_.insert(event.id);
      } else {
        clicked = clicked_.erase(event.id) > 0;
      }
      auto found = posted_.find(event.id);
      if (found != posted_.end() && !found->second.answered) {
        if (event.invoked) {
          response = NotificationResponse{found->second.identifier,
                                          event.action == "default"
                                              ? std::string(NotificationResponse::kDefaultAction)
                                              : event.action,
                                          found->second.userInfo, found->second.category};
          found->second.answered = true;
        } else if (event.reason == kClosedDismissed) {
          response = NotificationResponse{found->second.identifier,
                                          std::string(NotificationResponse::kDismissAction),
                                          found->second.userInfo, found->second.category};
          found->second.answered = true;
        }
      }
    }
    // A banner closed without a click is forgotten by whoever keeps clicks
    // by elimination before it leaves the list, so that it is never taken
    // for a click that nobody heard. Its poster hears it as a dismissal.
    bool unlist = event.invoked || event.reason != kClosedExpired;
    if (unlist && !event.invoked && !clicked && !response) unlist = tellClosed(event.id);
    // An expired banner stays listed: it was never seen to be answered.
    if (unlist) {
      (void)files_.updateDelivered([&](std::vector<internal::DeliveredRecord>& records) {
        std::erase_if(records, [&](const auto& r) { return r.serverId == event.id; });
      });
    }
    if (!response) return;
    std::function<void(const NotificationResponse&)> handler;
    {
      std::lock_guard lock(handlerMu_);
      handler = handler_;
    }
    if (handler) handler(*response);
  }

  // Whether the banner may leave the list.
  bool tellClosed(std::uint32_t serverId) {
    std::function<bool(const std::string&)> observer;
    {
      std::lock_guard lock(handlerMu_);
      observer = closedObserver_;
    }
    if (!observer) return true;
    auto records = files_.delivered();
    if (!records) return true;
    // A banner no longer listed was taken off by whoever closed or heard it
    // first, and that one answered for it.
    bool unlist = true;
    for (const auto& record : *records) {
      if (record.serverId == serverId && !observer(record.banner.identifier)) unlist = false;
    }
    return unlist;
  }

  bool serverAnswers(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mu_);
    if (bus_ == nullptr) return false;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    bool answered = false;
    if (sd_bus_message_new_method_call(bus_, &call, kService, kPath, kInterface,
                                       "GetServerInformation") >= 0) {
      answered = sd_bus_call(bus_, call, micros(timeout), &error, &reply) >= 0;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    wakeLoop();
    return answered;
  }

  internal::NotificationFiles files_;
  // The banners' app_icon (appIcon()).
  std::string appIcon_;
  bool actions_ = true;
  std::mutex mu_;  // the connection, match_ and pending_
  sd_bus* bus_ = nullptr;
  sd_bus_slot* match_ = nullptr;
  std::vector<BusEvent> pending_;
  int wake_ = -1;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
  std::mutex postedMu_;  // posted_ and clicked_
  std::map<std::uint32_t, Posted> posted_;
  std::set<std::uint32_t> clicked_;  // heard clicked, close not yet heard
  std::mutex handlerMu_;
  std::function<void(const NotificationResponse&)> handler_;
  std::function<bool(const std::string&)> closedObserver_;
};

// The sounds our notifications ask for, by the names the product gives them,
// and the freedesktop sound-theme names a desktop plays for them. A name not
// in the table is taken as a theme name already.
struct SoundName {
  std::string_view ours;
  std::string_view theme;
};
constexpr SoundName kSoundNames[] = {
    {"Basso", "dialog-warning"},  // something went wrong and needs the user
    {"Glass", "complete"},        // something finished
};

std::string themeSoundName(const std::string& sound) {
  for (const SoundName& name : kSoundNames) {
    if (name.ours == sound) return std::string(name.theme);
  }
  return sound;
}

int appendHint(sd_bus_message* m, const char* key, const std::string& value) {
  int rc = sd_bus_message_open_container(m, 'e', "sv");
  if (rc >= 0) rc = sd_bus_message_append(m, "s", key);
  if (rc >= 0) rc = sd_bus_message_append(m, "v", "s", value.c_str());
  if (rc >= 0) rc = sd_bus_message_close_container(m);
  return rc;
}

std::expected<void, Error> DesktopNotificationCenter::add(const std::string& identifier,
                                                          const NotificationContent& content,
                                                          std::chrono::milliseconds timeout) {
  if (!usable()) return std::unexpected(Error::io("no session bus"));
  std::vector<std::string> actions;
  // "default" makes the body clickable; only banners that carry something
  // to route are.
  if (actions_ && !content.userInfo.empty()) actions.insert(actions.end(), {"default", ""});
  if (actions_ && !content.categoryIdentifier.empty()) {
    if (auto registry = files_.categories()) {
      if (auto found = registry->find(content.categoryIdentifier); found != registry->end()) {
        for (const auto& b : found->second) actions.insert(actions.end(), {b.identifier, b.title});
      }
    }
  }
  std::uint32_t serverId = 0;
  {
    std::lock_guard lock(mu_);
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int rc = sd_bus_message_new_method_call(bus_, &call, kService, kPath, kInterface, "Notify");
    if (rc >= 0) {
      rc = sd_bus_message_append(call, "susss", "Klovi", std::uint32_t{0}, appIcon_.c_str(),
                                 content.title.c_str(), content.body.c_str());
    }
    if (rc >= 0) rc = sd_bus_message_open_container(call, 'a', "s");
    for (const auto& a : actions) {
      if (rc >= 0) rc = sd_bus_message_append(call, "s", a.c_str());
    }
    if (rc >= 0) rc = sd_bus_message_close_container(call);
    if (rc >= 0) rc = sd_bus_message_open_container(call, 'a', "{sv}");
    if (rc >= 0) rc = appendHint(call, "desktop-entry", kDesktopEntry);
    if (rc >= 0 && !content.sound.empty()) {
      rc = appendHint(call, "sound-name", themeSoundName(content.sound));
    }
    if (rc >= 0) rc = sd_bus_message_close_container(call);
    if (rc >= 0) rc = sd_bus_message_append(call, "i", std::int32_t{-1});
    if (rc >= 0) rc = sd_bus_call(bus_, call, micros(timeout), &error, &reply);
    if (rc >= 0) rc = sd_bus_message_read(reply, "u", &serverId);
    std::expected<void, Error> result;
    if (rc < 0) result = std::unexpected(busError(error, rc, "Notify"));
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    wakeLoop();
    if (!result) return result;
    // Recorded before the lock goes, so the thread cannot hear this banner's
    // answer before it knows the banner is ours.
    std::lock_guard postedLock(postedMu_);
    posted_[serverId] = {identifier, content.userInfo, content.categoryIdentifier, false};
  }
  const DeliveredNotification banner{identifier, content.categoryIdentifier, content.userInfo,
                                     wallSeconds()};
  // The banner is up whether or not the list could be written; a banner
  // missing from the list reads as answered, which the caller's journal
  // treats as it treats any banner it cannot attribute.
  (void)files_.updateDelivered([&](std::vector<internal::DeliveredRecord>& records) {
    std::erase_if(records, [&](const auto& r) { return r.banner.identifier == identifier; });
    records.push_back({serverId, banner});
  });
  return {};
}

void DesktopNotificationCenter::removeDelivered(const std::vector<std::string>& identifiers) {
  if (!usable() || identifiers.empty()) return;
  const std::set<std::string> wanted(identifiers.begin(), identifiers.end());
  std::vector<std::uint32_t> serverIds;
  (void)files_.updateDelivered([&](std::vector<internal::DeliveredRecord>& records) {
    std::erase_if(records, [&](const auto& r) {
      if (!wanted.contains(r.banner.identifier)) return false;
      serverIds.push_back(r.serverId);
      return true;
    });
  });
  std::lock_guard lock(mu_);
  for (auto id : serverIds) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // A banner the service no longer has is gone all the same.
    (void)sd_bus_call_method(bus_, kService, kPath, kInterface, "CloseNotification", &error,
                             nullptr, "u", id);
    sd_bus_error_free(&error);
  }
  wakeLoop();
}

}  // namespace

std::unique_ptr<NotificationCenter> makeDesktopNotificationCenter(const std::string& busAddress,
                                                                  const std::string& stateDir) {
  return std::make_unique<DesktopNotificationCenter>(busAddress, stateDir);
}

bool notificationServerAnswers(const std::string& busAddress, std::chrono::milliseconds timeout) {
  if (busAddress.empty()) return false;
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return false;
  bool answered = false;
  if (sd_bus_set_address(bus, busAddress.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
      sd_bus_start(bus) >= 0) {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (sd_bus_message_new_method_call(bus, &call, kService, kPath, kInterface,
                                       "GetServerInformation") >= 0) {
      answered = sd_bus_call(bus, call, micros(timeout), &error, &reply) >= 0;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
  }
  sd_bus_flush_close_unref(bus);
  return answered;
}

}  // namespace klovi::platform
