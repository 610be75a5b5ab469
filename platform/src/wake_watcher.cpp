#include "klovi/platform/wake_watcher.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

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
constexpr const char* kSleepMatch =
    "type='signal',path='/org/freedesktop/login1',interface='org.freedesktop.login1.Manager',"
    "member='PrepareForSleep'";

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
  BusWakeWatcher(const std::string& address, Log log) : log_(std::move(log)) {
    if (const int r = connect(address); r < 0) {
      say(fmt::format("wake watcher: no system bus at {} ({}); wakes go unobserved", address,
                      reason(r)));
      return;
    }
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) {
      say(fmt::format("wake watcher: cannot make its stop signal ({}); wakes go unobserved",
                      errnoMessage(errno)));
      sd_bus_flush_close_unref(bus_);
      bus_ = nullptr;
      return;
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
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
  }

 private:
  // 0 with bus_ connected and subscribed; a negative errno otherwise.
  int connect(const std::string& address) {
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r < 0) return r;
    if ((r = sd_bus_set_address(bus, address.c_str())) < 0 ||
        (r = sd_bus_set_bus_client(bus, 1)) < 0 || (r = sd_bus_start(bus)) < 0 ||
        (r = sd_bus_add_match(bus, nullptr, kSleepMatch, &BusWakeWatcher::onSignal, this)) < 0) {
      sd_bus_flush_close_unref(bus);
      return r;
    }
    bus_ = bus;
    return 0;
  }

  void say(const std::string& line) {
    if (log_) log_(line);
  }

  void run() {
    tellingWatcher = this;
    for (;;) {
      int r = 0;
      while ((r = sd_bus_process(bus_, nullptr)) > 0) {
      }
      if (r < 0) {
        say(fmt::format("wake watcher: lost the system bus ({}); wakes go unobserved", reason(r)));
        waitForStop();
        return;
      }
      const int events = sd_bus_get_events(bus_);
      pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(events < 0 ? 0 : events), 0},
                       {stopFd_, POLLIN, 0}};
      if (::poll(fds, 2, pollTimeout(bus_)) < 0 && errno != EINTR) {
        say(fmt::format("wake watcher: cannot wait for the system bus ({}); wakes go unobserved",
                        errnoMessage(errno)));
        waitForStop();
        return;
      }
      if (fds[1].revents != 0) return;
    }
  }

  void waitForStop() {
    pollfd fd{stopFd_, POLLIN, 0};
    while (::poll(&fd, 1, -1) < 0 && errno == EINTR) {
    }
  }

  static int onSignal(sd_bus_message* message, void* data, sd_bus_error*) {
    // A signal of that name with another argument list is not logind's:
    // it tells nothing.
    if (sd_bus_message_has_signature(message, "b") <= 0) return 0;
    int goingToSleep = 0;
    if (sd_bus_message_read(message, "b", &goingToSleep) < 0) return 0;
    if (!goingToSleep) static_cast<BusWakeWatcher*>(data)->tellWake();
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

  Log log_;
  sd_bus* bus_ = nullptr;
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
