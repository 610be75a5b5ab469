// The watch on a session bus of the test's own: signals posted by another
// connection as another program would post them, and a StatusNotifierWatcher
// that the test plays on a thread of its own (or leaves silent).
#include "klovi/platform/session_bus_watch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <string>
#include <thread>

#include "klovi/testing/keyring_session.h"

namespace klovi::platform {
namespace {

using namespace std::chrono_literals;

// Dispatches until `done` holds; false when the bus falls silent for 30 s
// first (which only turns a hang into a failure).
template <typename Done>
bool dispatchUntil(SessionBusWatch& watch, Done done) {
  for (;;) {
    if (!watch.dispatch()) return false;
    if (done()) return true;
    pollfd readable{watch.fd(), POLLIN, 0};
    if (::poll(&readable, 1, 30'000) <= 0) return false;
  }
}

// A StatusNotifierWatcher on a connection of its own: it answers from a
// thread while `serving`, or owns the name and never answers.
class PanelWatcher {
 public:
  PanelWatcher(const std::string& address, bool hostRegistered, bool serving)
      : hostRegistered_(hostRegistered) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    started_ = sd_bus_start(bus_) >= 0 &&
               sd_bus_add_object_vtable(bus_, nullptr, "/StatusNotifierWatcher",
                                        "org.kde.StatusNotifierWatcher", kVtable, this) >= 0 &&
               sd_bus_request_name(bus_, "org.kde.StatusNotifierWatcher", 0) >= 0;
    if (started_ && serving) {
      thread_ = std::thread([this] {
        while (!stop_) {
          while (sd_bus_process(bus_, nullptr) > 0) {
          }
          sd_bus_wait(bus_, 50'000);
        }
      });
    }
  }
  ~PanelWatcher() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    // Given back at once, so that the next watcher of a test gets it.
    sd_bus_release_name(bus_, "org.kde.StatusNotifierWatcher");
    sd_bus_flush_close_unref(bus_);
  }
  bool started() const { return started_; }

 private:
  static int hostProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                          void* data, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", static_cast<PanelWatcher*>(data)->hostRegistered_);
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", &PanelWatcher::hostProperty, 0, 0),
      SD_BUS_VTABLE_END};

  int hostRegistered_;
  sd_bus* bus_ = nullptr;
  bool started_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(SessionBusWatchTest, HearsEachSignalItListensForAndNoOther) {
  klovi::testing::KeyringSession session(klovi::testing::KeyringSession::Service::none);
  ASSERT_TRUE(session.started());
  auto watch = SessionBusWatch::open(session.address());
  ASSERT_TRUE(watch->connected());
  ASSERT_GE(watch->fd(), 0);
  int suspended = 0;
  ASSERT_TRUE(watch->listen({"/com/brenlow/klovi", "com.brenlow.klovi", "HotkeysSuspended"},
                            [&] { ++suspended; }));
  int last = 0;
  ASSERT_TRUE(watch->listen({"/org/klovi/test", "org.klovi.Test", "Last"}, [&] { ++last; }));

  auto signals = makeSessionSignals(session.address());
  ASSERT_TRUE(signals->post({"/com/brenlow/klovi", "com.brenlow.klovi", "HotkeysSuspended"}));
  // Another member, path or interface is another signal.
  ASSERT_TRUE(signals->post({"/com/brenlow/klovi", "com.brenlow.klovi", "OpenTab"}));
  ASSERT_TRUE(signals->post({"/com/brenlow/other", "com.brenlow.klovi", "HotkeysSuspended"}));
  ASSERT_TRUE(signals->post({"/com/brenlow/klovi", "com.brenlow.other", "HotkeysSuspended"}));
  ASSERT_TRUE(signals->post({"/com/brenlow/klovi", "com.brenlow.klovi", "HotkeysSuspended"}));
  ASSERT_TRUE(signals->post({"/org/klovi/test", "org.klovi.Test", "Last"}));
  ASSERT_TRUE(dispatchUntil(*watch, [&] { return last == 1; }));
  EXPECT_EQ(suspended, 2);

  EXPECT_FALSE(watch->listen({"not a path", "com.brenlow.klovi", "HotkeysSuspended"}, [] {}));
}

TEST(SessionBusWatchTest, FindsAHostOnlyWhereAWatcherSaysOneIsRegistered) {
  klovi::testing::KeyringSession session(klovi::testing::KeyringSession::Service::none);
  ASSERT_TRUE(session.started());
  auto watch = SessionBusWatch::open(session.address());
  ASSERT_TRUE(watch->connected());
  EXPECT_FALSE(watch->statusNotifierHostRegistered(5s)) << "no watcher at all";
  {
    PanelWatcher watcher(session.address(), /*hostRegistered=*/false, /*serving=*/true);
    ASSERT_TRUE(watcher.started());
    EXPECT_FALSE(watch->statusNotifierHostRegistered(5s)) << "a watcher without a host";
  }
  {
    PanelWatcher watcher(session.address(), /*hostRegistered=*/true, /*serving=*/true);
    ASSERT_TRUE(watcher.started());
    EXPECT_TRUE(watch->statusNotifierHostRegistered(5s));
  }
  {
    // A watcher that hangs costs the caller its time-out and reads as none.
    PanelWatcher watcher(session.address(), /*hostRegistered=*/true, /*serving=*/false);
    ASSERT_TRUE(watcher.started());
    EXPECT_FALSE(watch->statusNotifierHostRegistered(100ms));
  }
  EXPECT_TRUE(watch->dispatch());
}

TEST(SessionBusWatchTest, WithoutABusNothingIsHeardOrFound) {
  for (const std::string address : {"", "unix:path=/nonexistent/klovi-bus"}) {
    auto watch = SessionBusWatch::open(address);
    EXPECT_FALSE(watch->connected()) << address;
    EXPECT_EQ(watch->fd(), -1) << address;
    EXPECT_FALSE(watch->listen({"/com/brenlow/klovi", "com.brenlow.klovi", "HotkeysSuspended"}, [] {
    })) << address;
    EXPECT_FALSE(watch->statusNotifierHostRegistered(1s)) << address;
    EXPECT_FALSE(watch->dispatch()) << address;
  }
}

}  // namespace
}  // namespace klovi::platform
