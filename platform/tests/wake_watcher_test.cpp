// The system wake watcher on a system bus of the test's own, with logind's
// signal sent by dbus-send as logind would send it.
#include "klovi/platform/wake_watcher.h"

#include <gtest/gtest.h>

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

// A bus of type system that listens in a temporary folder, activates
// nothing and lets anyone send anything.
class SystemBus {
 public:
  SystemBus() {
    const std::string config = dir_ / "bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>system</type>\n"
           "  <listen>unix:dir="
        << dir_.path() << "</listen>\n"
        << "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    daemon_.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + config, "--nofork",
                                             "--print-address"},
                    klovi::testing::ChildOptions{.in = klovi::testing::Stdio::discard()});
    address_ = daemon_->readLine();
    if (!address_.empty() && address_.back() == '\n') address_.pop_back();
    if (address_.empty()) ADD_FAILURE() << "dbus-daemon printed no address";
  }

  const std::string& address() const { return address_; }

  // logind's PrepareForSleep with `goingToSleep` as its argument.
  void prepareForSleep(bool goingToSleep) const {
    const auto sent = klovi::testing::runProcess(
        {"dbus-send", "--bus=" + address_, "--type=signal", "/org/freedesktop/login1",
         "org.freedesktop.login1.Manager.PrepareForSleep",
         goingToSleep ? "boolean:true" : "boolean:false"},
        "", {});
    EXPECT_EQ(sent.status, 0) << sent.err;
  }

  // The same member with another argument list.
  void send(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"dbus-send", "--bus=" + address_, "--type=signal",
                                  "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager.PrepareForSleep"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto sent = klovi::testing::runProcess(argv, "", {});
    EXPECT_EQ(sent.status, 0) << sent.err;
  }

 private:
  klovi::testing::TempDir dir_;
  std::optional<klovi::testing::ChildProcess> daemon_;
  std::string address_;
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
  Watched watched(bus.address());
  EXPECT_EQ(watched.log(), std::vector<std::string>{});
  Calls calls;
  watched.watcher->addObserver(calls.observer());

  bus.prepareForSleep(true);
  bus.prepareForSleep(false);
  bus.prepareForSleep(true);
  bus.prepareForSleep(false);
  // Not logind's argument list: no wake.
  bus.send({});
  bus.send({"string:false"});
  bus.send({"boolean:false", "boolean:false"});
  // The bus delivers in order, so once a later observer has heard the last
  // wake, every earlier signal has been handled.
  Calls last;
  ASSERT_TRUE(calls.reach(2));
  watched.watcher->addObserver(last.observer());
  bus.prepareForSleep(false);
  ASSERT_TRUE(last.reach(1));
  EXPECT_EQ(calls.count(), 3);
  EXPECT_EQ(last.count(), 1);
  watched.watcher->stop();
}

TEST(WakeWatcherTest, ARemovedObserverIsNotCalled) {
  SystemBus bus;
  ASSERT_FALSE(bus.address().empty());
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

  bus.prepareForSleep(false);
  ASSERT_TRUE(kept.reach(1));
  bus.prepareForSleep(false);
  ASSERT_TRUE(kept.reach(2));
  EXPECT_EQ(removed.count(), 0);
  EXPECT_EQ(selfRemoving.count(), 1);
  watched.watcher->stop();
}

TEST(WakeWatcherTest, StopWhileIdleReturnsAndStopsListening) {
  SystemBus bus;
  ASSERT_FALSE(bus.address().empty());
  Watched watched(bus.address());
  Calls calls;
  watched.watcher->addObserver(calls.observer());
  watched.watcher->stop();
  watched.watcher->stop();
  bus.prepareForSleep(false);
  // A second watcher hears the wake the stopped one no longer listens for.
  Watched other(bus.address());
  Calls heard;
  other.watcher->addObserver(heard.observer());
  bus.prepareForSleep(false);
  ASSERT_TRUE(heard.reach(1));
  EXPECT_EQ(calls.count(), 0);
  EXPECT_EQ(watched.log(), std::vector<std::string>{});
}

TEST(WakeWatcherTest, ABusThatGoesAwayIsReportedOnceAndStopStillReturns) {
  std::optional<SystemBus> bus(std::in_place);
  ASSERT_FALSE(bus->address().empty());
  Watched watched(bus->address());
  Calls calls;
  watched.watcher->addObserver(calls.observer());
  bus->prepareForSleep(false);
  ASSERT_TRUE(calls.reach(1));
  bus.reset();
  ASSERT_TRUE(watched.logReaches(1));
  const std::vector<std::string> log = watched.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("lost the system bus"), std::string::npos) << log[0];
  watched.watcher->stop();
  EXPECT_EQ(watched.log().size(), 1u);
  EXPECT_EQ(calls.count(), 1);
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
