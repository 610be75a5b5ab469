/*
 * Keeps one sd-bus connection to a session bus, runs callbacks for matched signals, and asks the
 * StatusNotifierWatcher whether a host is registered. open() returns an object even when
 * connecting fails; the null bus then makes the other calls answer false or -1. Callbacks run
 * inside dispatch(), which is due whenever fd() turns readable. An error there closes the
 * connection for good.
 */
#include "klovi/platform/session_bus_watch.h"

#include <systemd/sd-bus.h>

#include <list>
#include <utility>

namespace klovi::platform {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

struct Listener {
  std::function<void()> heard;
  sd_bus_slot* slot = nullptr;
};

int onSignal(sd_bus_message*, void* data, sd_bus_error*) {
  // A copy: the handler may add listeners, which must not move this one
  // while it runs.
  auto heard = static_cast<Listener*>(data)->heard;
  if (heard) heard();
  // Zero lets sd-bus offer the same message to other matches too.
  return 0;
}

}  // namespace

struct SessionBusWatch::Impl {
  sd_bus* bus = nullptr;
  // Stable addresses: each is the user data of its match.
  std::list<Listener> listeners;

  void close() {
    // Slots go before the bus, as each holds a reference to it and a Listener's address. A second
    // close() finds nothing left to release.
    for (auto& listener : listeners) sd_bus_slot_unref(listener.slot);
    listeners.clear();
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
    bus = nullptr;
  }
};

std::unique_ptr<SessionBusWatch> SessionBusWatch::open(const std::string& busAddress) {
  auto impl = std::make_unique<Impl>();
  sd_bus* bus = nullptr;
  if (!busAddress.empty() && sd_bus_new(&bus) >= 0) {
    if (sd_bus_set_address(bus, busAddress.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
        sd_bus_start(bus) >= 0) {
      impl->bus = bus;
    } else {
      sd_bus_unref(bus);
    }
  }
  return std::unique_ptr<SessionBusWatch>(new SessionBusWatch(std::move(impl)));
}

SessionBusWatch::SessionBusWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SessionBusWatch::~SessionBusWatch() { impl_->close(); }

bool SessionBusWatch::connected() const { return impl_->bus != nullptr; }

int SessionBusWatch::fd() const { return impl_->bus == nullptr ? -1 : sd_bus_get_fd(impl_->bus); }

bool SessionBusWatch::listen(const BusSignal& signal, std::function<void()> heard) {
  if (impl_->bus == nullptr) return false;
  // Added first, since the match needs the list node's final address; a refused match takes it out
  // again.
  auto& listener = impl_->listeners.emplace_back(Listener{std::move(heard), nullptr});
  if (sd_bus_match_signal(impl_->bus, &listener.slot, nullptr, signal.path.c_str(),
                          signal.interface.c_str(), signal.member.c_str(), &onSignal,
                          &listener) < 0) {
    impl_->listeners.pop_back();
    return false;
  }
  return true;
}

bool SessionBusWatch::statusNotifierHostRegistered(std::chrono::milliseconds timeout) {
  // sd-bus would read zero as its default timeout, and a negative count would turn huge when cast
  // to unsigned. It counts in microseconds, so 250 ms is passed as 250000.
  if (impl_->bus == nullptr || timeout.count() <= 0) return false;
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(impl_->bus, &call, kWatcherName, kWatcherPath,
                                     "org.freedesktop.DBus.Properties", "Get") < 0) {
    return false;
  }
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int answer = 0;
  // With no watcher the bus answers at once (no owner); an installed
  // watcher that the bus could start is not started for a question.
  if (sd_bus_message_set_auto_start(call, 0) >= 0 &&
      sd_bus_message_append(call, "ss", kWatcherName, "IsStatusNotifierHostRegistered") >= 0 &&
      sd_bus_call(impl_->bus, call, static_cast<std::uint64_t>(timeout.count()) * 1000, &error,
                  &reply) >= 0 &&
      sd_bus_message_read(reply, "v", "b", &answer) < 0) {
    answer = 0;
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  return answer != 0;
}

bool SessionBusWatch::dispatch() {
  if (impl_->bus == nullptr) return false;
  for (;;) {
    // Each call handles at most one message, so the loop runs until 0 says nothing is left; queued
    // messages need not make the descriptor readable again.
    const int processed = sd_bus_process(impl_->bus, nullptr);
    if (processed < 0) {
      impl_->close();
      return false;
    }
    if (processed == 0) return true;
  }
}

}  // namespace klovi::platform
