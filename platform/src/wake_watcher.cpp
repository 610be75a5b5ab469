#include "klovi/platform/wake_watcher.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "klovi/platform/error.h"

namespace klovi::platform {
namespace {

constexpr const char* kDefaultSystemBus = "unix:path=/run/dbus/system_bus_socket";
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kSleepMatch =
    "type='signal',path='/org/freedesktop/login1',interface='org.freedesktop.login1.Manager',"
    "member='PrepareForSleep'";
constexpr const char* kOwnerMatch =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.freedesktop.login1'";
// The pauses between attempts to reach a bus that is not there, in ms.
constexpr int kFirstRetryMs = 250;
constexpr int kLongestRetryMs = 5000;
// A bus that accepts the connection but never answers must not hold the
// watcher's thread (and so stop()) for sd-bus's default 25 s.
constexpr std::uint64_t kCallTimeoutUs = 5'000'000;

// Set on a watcher's own thread, so removeObserver knows when it is called
// from inside an observer and must not wait for the wake being told.
thread_local const void* tellingWatcher = nullptr;

std::string reason(int negativeErrno) { return errnoMessage(-negativeErrno); }

// Milliseconds until sd-bus's next deadline (an absolute monotonic time in
// microseconds, UINT64_MAX for none), as poll takes it.
int pollTimeout(sd_bus* bus) {
  std::uint64_t until = 0;
  if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
                              static_cast<std::uint64_t>(now.tv_nsec) / 1000;
  if (until <= nowUs) return 0;
  const std::uint64_t ms = (until - nowUs + 999) / 1000;
  return ms > 60'000 ? 60'000 : static_cast<int>(ms);
}

class BusWakeWatcher final : public WakeWatcher {
 public:
  BusWakeWatcher(std::string address, Log log)
      : address_(std::move(address)), log_(std::move(log)) {
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) {
      say(fmt::format("wake watcher: cannot make its stop signal ({}); wakes go unobserved",
                      errnoMessage(errno)));
      return;
    }
    if (const int r = connect(); r < 0) {
      say(fmt::format(
          "wake watcher: no system bus at {} ({}); wakes go unobserved until one answers there",
          address_, reason(r)));
    }
    thread_ = std::thread([this] { run(); });
  }

  ~BusWakeWatcher() override {
    stop();
    if (stopFd_ >= 0) ::close(stopFd_);
  }

  Token addObserver(Observer observer) override {
    std::lock_guard lock(observersMutex_);
    const Token token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
  }

  void removeObserver(Token token) override {
    if (tellingWatcher == this) {
      std::lock_guard lock(observersMutex_);
      observers_.erase(token);
      return;
    }
    std::lock_guard telling(tellMutex_);
    std::lock_guard lock(observersMutex_);
    observers_.erase(token);
  }

  void stop() override {
    std::lock_guard lock(stopMutex_);
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    // An eventfd write of 1 cannot fail short of a counter at its maximum,
    // which one write per stop never reaches.
    [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
    thread_.join();
    if (bus_ != nullptr) drop();
  }

 private:
  // 0 with bus_ connected, subscribed and logind's owner known (or known to
  // be none); a negative errno otherwise, with bus_ null.
  int connect() {
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r < 0) return r;
    // Subscribed to owner changes before the owner is asked for: a change
    // in between arrives after the answer and wins.
    if ((r = sd_bus_set_address(bus, address_.c_str())) < 0 ||
        (r = sd_bus_set_bus_client(bus, 1)) < 0 ||
        (r = sd_bus_set_method_call_timeout(bus, kCallTimeoutUs)) < 0 ||
        (r = sd_bus_start(bus)) < 0 ||
        (r = sd_bus_add_match(bus, nullptr, kOwnerMatch, &BusWakeWatcher::onOwnerChanged, this)) <
            0 ||
        (r = sd_bus_add_match(bus, nullptr, kSleepMatch, &BusWakeWatcher::onSignal, this)) < 0 ||
        (r = readOwner(bus)) < 0) {
      sd_bus_flush_close_unref(bus);
      return r;
    }
    bus_ = bus;
    return 0;
  }

  // Asks the bus who owns logind's name now; none is "".
  int readOwner(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r =
        sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetNameOwner", &error, &reply, "s", kLogind);
    if (r < 0) {
      const bool noOwner =
          sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.NameHasNoOwner");
      sd_bus_error_free(&error);
      if (!noOwner) return r;
      owner_.clear();
      return 0;
    }
    const char* owner = nullptr;
    r = sd_bus_message_read(reply, "s", &owner);
    if (r >= 0) owner_ = owner != nullptr ? owner : "";
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r < 0 ? r : 0;
  }

  void say(const std::string& line) {
    if (log_) log_(line);
  }

  void run() {
    tellingWatcher = this;
    int retryMs = kFirstRetryMs;
    for (;;) {
      if (bus_ == nullptr) {
        if (waitForStop(retryMs)) return;
        retryMs = std::min(retryMs * 2, kLongestRetryMs);
        if (connect() < 0) continue;
        retryMs = kFirstRetryMs;
        say(fmt::format("wake watcher: back on the system bus at {}", address_));
      }
      int r = 0;
      while ((r = sd_bus_process(bus_, nullptr)) > 0) {
      }
      if (r < 0) {
        say(fmt::format("wake watcher: lost the system bus ({}); watching for it to come back",
                        reason(r)));
        drop();
        continue;
      }
      const int events = sd_bus_get_events(bus_);
      pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(events < 0 ? 0 : events), 0},
                       {stopFd_, POLLIN, 0}};
      if (::poll(fds, 2, pollTimeout(bus_)) < 0 && errno != EINTR) {
        say(fmt::format("wake watcher: cannot wait for the system bus ({}); wakes go unobserved",
                        errnoMessage(errno)));
        (void)waitForStop(-1);
        return;
      }
      if (fds[1].revents != 0) return;
    }
  }

  void drop() {
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
    owner_.clear();
  }

  // Waits `ms` (-1: for ever) for stop(); true when it came.
  bool waitForStop(int ms) {
    pollfd fd{stopFd_, POLLIN, 0};
    int r = 0;
    while ((r = ::poll(&fd, 1, ms)) < 0 && errno == EINTR) {
    }
    return r > 0;
  }

  static int onOwnerChanged(sd_bus_message* message, void* data, sd_bus_error*) {
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &before, &after) < 0) return 0;
    if (name == nullptr || std::strcmp(name, kLogind) != 0) return 0;
    static_cast<BusWakeWatcher*>(data)->owner_ = after != nullptr ? after : "";
    return 0;
  }

  static int onSignal(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<BusWakeWatcher*>(data);
    // Anyone on the bus may send a signal of that name: only logind's own
    // connection tells a wake. A signal of that name with another argument
    // list is not logind's either.
    const char* sender = sd_bus_message_get_sender(message);
    if (sender == nullptr || self->owner_.empty() || self->owner_ != sender) return 0;
    if (sd_bus_message_has_signature(message, "b") <= 0) return 0;
    int goingToSleep = 0;
    if (sd_bus_message_read(message, "b", &goingToSleep) < 0) return 0;
    if (!goingToSleep) self->tellWake();
    return 0;
  }

  void tellWake() {
    std::lock_guard telling(tellMutex_);
    std::vector<Token> tokens;
    {
      std::lock_guard lock(observersMutex_);
      for (const auto& entry : observers_) tokens.push_back(entry.first);
    }
    for (const Token token : tokens) {
      Observer observer;
      {
        // Looked up afresh: an earlier observer may have removed this one.
        std::lock_guard lock(observersMutex_);
        const auto it = observers_.find(token);
        if (it == observers_.end()) continue;
        observer = it->second;
      }
      observer();
    }
  }

  const std::string address_;
  Log log_;
  // Touched by the constructor before the thread starts, then only by the
  // thread (and by stop() after joining it).
  sd_bus* bus_ = nullptr;
  // The unique name that owns logind's name; "" for none.
  std::string owner_;
  int stopFd_ = -1;
  std::thread thread_;
  std::mutex stopMutex_;
  // Held while a wake is told, so a removal from another thread waits for
  // the observer it removes to return.
  std::mutex tellMutex_;
  std::mutex observersMutex_;
  std::map<Token, Observer> observers_;
  Token nextToken_ = 1;
};

}  // namespace

std::string systemBusAddress(Environment& env) {
  const std::optional<std::string> value = env.get("DBUS_SYSTEM_BUS_ADDRESS");
  return value && !value->empty() ? *value : kDefaultSystemBus;
}

std::unique_ptr<WakeWatcher> makeSystemWakeWatcher(Environment& env, WakeWatcher::Log log) {
  return std::make_unique<BusWakeWatcher>(systemBusAddress(env), std::move(log));
}

}  // namespace klovi::platform
