// The system wake watcher on a system bus of the test's own (stopped and
// started again on the same socket where a test needs a restart), with
// logind played by a connection of the test's that owns logind's name and
// sends its signal as logind would, and the same signal sent by dbus-send,
// a connection that owns nothing.
#include "klovi/platform/wake_watcher.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::platform {
namespace {

// A bus of type system that listens on one socket in a temporary folder,
// activates nothing and lets anyone send anything and own any name.
class SystemBus {
 public:
  SystemBus() {
    const std::string config = dir_ / "bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>system</type>\n"
           "  <listen>unix:path="
        << (dir_ / "system_bus_socket") << "</listen>\n"
        << "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    start();
  }

  const std::string& address() const { return address_; }

  // The daemon ends; its socket answers nobody until start().
  void stop() { daemon_.reset(); }
  // A new daemon on the same socket: nothing of the old one survives.
  void start() {
    daemon_.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + (dir_ / "bus.conf"),
                                             "--nofork", "--print-address"},
                    klovi::testing::ChildOptions{.in = klovi::testing::Stdio::discard()});
    address_ = daemon_->readLine();
    if (!address_.empty() && address_.back() == '\n') address_.pop_back();
    if (address_.empty()) ADD_FAILURE() << "dbus-daemon printed no address";
    // As a system's bus address is written: without the daemon's guid,
    // which a restarted daemon does not keep.
    if (const auto guid = address_.find(",guid="); guid != std::string::npos) {
      address_.erase(guid);
    }
  }

 private:
  klovi::testing::TempDir dir_;
  std::optional<klovi::testing::ChildProcess> daemon_;
  std::string address_;
};

// logind: a connection of the test's own that owns org.freedesktop.login1
// once own() has answered, and sends its signals; before that (or after
// release()) it plays any other program on the bus. Each signal is followed
// by a round trip to the bus, so the bus has routed it before the next one
// of any connection is sent: every observer hears signals in the order the
// test sent them.
class Logind {
 public:
  explicit Logind(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0) {
      ADD_FAILURE() << "cannot reach the bus at " << address;
    }
  }
  ~Logind() { sd_bus_flush_close_unref(bus_); }
  Logind(const Logind&) = delete;
  Logind& operator=(const Logind&) = delete;

  void own() { EXPECT_GE(sd_bus_request_name(bus_, "org.freedesktop.login1", 0), 0); }
  void release() { EXPECT_GE(sd_bus_release_name(bus_, "org.freedesktop.login1"), 0); }

  // PrepareForSleep with `goingToSleep`, and with a string instead.
  void prepareForSleep(bool goingToSleep) {
    sent(sd_bus_emit_signal(bus_, kPath, kInterface, "PrepareForSleep", "b", goingToSleep ? 1 : 0));
  }
  // The same member with argument lists that are not logind's.
  void prepareForSleepOddly() {
    sent(sd_bus_emit_signal(bus_, kPath, kInterface, "PrepareForSleep", ""));
    sent(sd_bus_emit_signal(bus_, kPath, kInterface, "PrepareForSleep", "s", "false"));
    sent(sd_bus_emit_signal(bus_, kPath, kInterface, "PrepareForSleep", "bb", 0, 0));
  }

 private:
  static constexpr const char* kPath = "/org/freedesktop/login1";
  static constexpr const char* kInterface = "org.freedesktop.login1.Manager";

  void sent(int emitted) {
    EXPECT_GE(emitted, 0);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    EXPECT_GE(sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "GetId", &error, nullptr, ""),
              0);
    sd_bus_error_free(&error);
  }

  sd_bus* bus_ = nullptr;
};

// How often an observer was called, with a wait for a count.
class Calls {
 public:
  WakeWatcher::Observer observer() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }
  // Waits until the count reaches `count` (a 30 s guard against a hang).
  bool reach(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// A system watcher on `address` with the lines it logs, which may come
// from its own thread.
class Watched {
 public:
  explicit Watched(const std::string& address)
      : env_({{"DBUS_SYSTEM_BUS_ADDRESS", address}}),
        watcher(makeSystemWakeWatcher(env_, [this](std::string_view line) {
          std::lock_guard lock(mutex_);
          log_.emplace_back(line);
          logged_.notify_all();
        })) {}

  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // Waits until `count` lines were logged (a 30 s guard against a hang).
  bool logReaches(std::size_t count) {
    std::unique_lock lock(mutex_);
    return logged_.wait_for(lock, std::chrono::seconds(30), [&] { return log_.size() >= count; });
  }

 private:
  FixedEnvironment env_;
  std::mutex mutex_;
  std::condition_variable logged_;
  std::vector<std::string> log_;

 public:
  // Last: made after, and stopped before, what its log uses.
  std::unique_ptr<WakeWatcher> watcher;
};

TEST(WakeWatcherTest, EachWakeCallsOnceAndGoingToSleepCallsNothing) {
  SystemBus bus;
  ASSERT_FALSE(bus.address().empty());
  Logind logind(bus.address());
  logind.own();
  Watched watched(bus.address());
  EXPECT_EQ(watched.log(), std::vector<std::string>{});
  Calls calls;
  watched.watcher->addObserver(calls.observer());

  logind.prepareForSleep(true);
  logind.prepareForSleep(false);
  logind.prepareForSleep(true);
  logind.prepareForSleep(false);
  // Not logind's argument list: no wake.
  logind.prepareForSleepOddly();
  // Signals are heard in order, so once a later observer has heard the last
  // wake, every earlier signal has been handled.
  Calls last;
  ASSERT_TRUE(calls.reach(2));
  watched.watcher->addObserver(last.observer());
  logind.prepareForSleep(false);
  ASSERT_TRUE(last.reach(1));
  EXPECT_EQ(calls.count(), 3);
  EXPECT_EQ(last.count(), 1);
  watched.watcher->stop();
}

TEST(WakeWatcherTest, OnlyTheConnectionOwningLogindsNameTellsAWake) {
  SystemBus bus;
  ASSERT_FALSE(bus.address().empty());
  Logind first(bus.address());
  Logind second(bus.address());
  Watched watched(bus.address());
  Calls calls;
  watched.watcher->addObserver(calls.observer());

  // Nobody owns the name: nobody speaks for logind.
  first.prepareForSleep(false);
  first.own();
  second.prepareForSleep(false);  // another program, while logind runs
  first.prepareForSleep(false);
  ASSERT_TRUE(calls.reach(1));
  EXPECT_EQ(calls.count(), 1);

  // logind restarts as another connection: the old one no longer counts.
  first.release();
  second.own();
  first.prepareForSleep(false);
  second.prepareForSleep(false);
  ASSERT_TRUE(calls.reach(2));
  EXPECT_EQ(calls.count(), 2);
  watched.watcher->stop();
  EXPECT_EQ(watched.log(), std::vector<std::string>{});
}

TEST(WakeWatcherTest, ARemovedObserverIsNotCalled) {
  SystemBus bus;
  ASSERT_FALSE(bus.address().empty());
  Logind logind(bus.address());
  logind.own();
  Watched watched(bus.address());
  Calls removed;
  Calls kept;
  Calls selfRemoving;
  const WakeWatcher::Token removedToken = watched.watcher->addObserver(removed.observer());
  std::optional<WakeWatcher::Token> selfToken;
  std::mutex selfMutex;
  auto countSelf = selfRemoving.observer();
  {
    std::lock_guard lock(selfMutex);
    selfToken = watched.watcher->addObserver([&] {
      countSelf();
      std::lock_guard inner(selfMutex);
      watched.watcher->removeObserver(*selfToken);
    });
  }
  watched.watcher->addObserver(kept.observer());
  EXPECT_NE(removedToken, *selfToken);
  watched.watcher->removeObserver(removedToken);
  // Unknown and twice-removed tokens are ignored.
  watched.watcher->removeObserver(removedToken);
  watched.watcher->removeObserver(999'999);

  logind.prepareForSleep(false);
  ASSERT_TRUE(kept.reach(1));
  logind.prepareForSleep(false);
  ASSERT_TRUE(kept.reach(2));
  EXPECT_EQ(removed.count(), 0);
  EXPECT_EQ(selfRemoving.count(), 1);
  watched.watcher->stop();
}

TEST(WakeWatcherTest, StopWhileIdleReturnsAndStopsListening) {
  SystemBus bus;
  ASSERT_FALSE(bus.address().empty());
  Logind logind(bus.address());
  logind.own();
  Watched watched(bus.address());
  Calls calls;
  watched.watcher->addObserver(calls.observer());
  watched.watcher->stop();
  watched.watcher->stop();
  logind.prepareForSleep(false);
  // A second watcher hears the wake the stopped one no longer listens for.
  Watched other(bus.address());
  Calls heard;
  other.watcher->addObserver(heard.observer());
  logind.prepareForSleep(false);
  ASSERT_TRUE(heard.reach(1));
  EXPECT_EQ(calls.count(), 0);
  EXPECT_EQ(watched.log(), std::vector<std::string>{});
}

TEST(WakeWatcherTest, ABusThatGoesAwayIsReportedOnceAndStopStillReturns) {
  SystemBus bus;
  ASSERT_FALSE(bus.address().empty());
  Watched watched(bus.address());
  Calls calls;
  watched.watcher->addObserver(calls.observer());
  {
    Logind logind(bus.address());
    logind.own();
    logind.prepareForSleep(false);
    ASSERT_TRUE(calls.reach(1));
  }
  bus.stop();
  ASSERT_TRUE(watched.logReaches(1));
  const std::vector<std::string> log = watched.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("lost the system bus"), std::string::npos) << log[0];
  // Stopped while it waits for the bus to come back.
  watched.watcher->stop();
  EXPECT_EQ(watched.log().size(), 1u);
  EXPECT_EQ(calls.count(), 1);
}

TEST(WakeWatcherTest, AfterTheBusRestartsWakesAreHeardAgain) {
  SystemBus bus;
  ASSERT_FALSE(bus.address().empty());
  Watched watched(bus.address());
  Calls calls;
  watched.watcher->addObserver(calls.observer());
  {
    Logind logind(bus.address());
    logind.own();
    logind.prepareForSleep(false);
    ASSERT_TRUE(calls.reach(1));
  }
  bus.stop();
  ASSERT_TRUE(watched.logReaches(1));
  bus.start();
  ASSERT_TRUE(watched.logReaches(2));
  const std::vector<std::string> log = watched.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "wake watcher: back on the system bus at " + bus.address());

  Logind stranger(bus.address());
  stranger.prepareForSleep(false);
  Logind logind(bus.address());
  logind.own();
  logind.prepareForSleep(false);
  ASSERT_TRUE(calls.reach(2));
  EXPECT_EQ(calls.count(), 2);
  watched.watcher->stop();
}

TEST(WakeWatcherTest, ABusThatComesUpLaterIsWatchedFromThen) {
  SystemBus bus;
  ASSERT_FALSE(bus.address().empty());
  bus.stop();
  Watched watched(bus.address());
  ASSERT_EQ(watched.log().size(), 1u);
  EXPECT_NE(watched.log()[0].find("no system bus at " + bus.address()), std::string::npos)
      << watched.log()[0];
  Calls calls;
  watched.watcher->addObserver(calls.observer());
  bus.start();
  ASSERT_TRUE(watched.logReaches(2));
  EXPECT_EQ(watched.log()[1], "wake watcher: back on the system bus at " + bus.address());
  Logind logind(bus.address());
  logind.own();
  logind.prepareForSleep(false);
  ASSERT_TRUE(calls.reach(1));
  watched.watcher->stop();
}

TEST(WakeWatcherTest, WithoutABusItObservesNothingAndSaysSoOnce) {
  klovi::testing::TempDir dir;
  std::ofstream(dir / "not-a-socket") << "plain file\n";
  const std::string cases[] = {
      "unix:path=" + (dir / "no-bus"),
      "unix:path=" + (dir / "not-a-socket"),
      "not an address",
  };
  for (const std::string& address : cases) {
    Watched watched(address);
    const std::vector<std::string> log = watched.log();
    ASSERT_EQ(log.size(), 1u) << address;
    EXPECT_NE(log[0].find("no system bus at " + address), std::string::npos) << log[0];
    Calls calls;
    const WakeWatcher::Token token = watched.watcher->addObserver(calls.observer());
    watched.watcher->removeObserver(token);
    watched.watcher->stop();
    EXPECT_EQ(watched.log().size(), 1u) << address;
  }
}

TEST(WakeWatcherTest, TheSystemBusAddressComesFromTheEnvironment) {
  const struct {
    std::optional<std::string> variable;
    std::string address;
  } cases[] = {
      {std::nullopt, "unix:path=/run/dbus/system_bus_socket"},
      {"", "unix:path=/run/dbus/system_bus_socket"},
      {"unix:path=/tmp/other-bus", "unix:path=/tmp/other-bus"},
  };
  for (const auto& c : cases) {
    FixedEnvironment env;
    if (c.variable) env.set("DBUS_SYSTEM_BUS_ADDRESS", *c.variable);
    EXPECT_EQ(systemBusAddress(env), c.address) << c.variable.value_or("(unset)");
  }
}

}  // namespace
}  // namespace klovi::platform
