// Signals on a session bus of the test's own, heard by a second connection
// as another program of the session would hear them.
#include "klovi/platform/session_signals.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <string>
#include <vector>

#include "klovi/testing/keyring_session.h"

namespace klovi::platform {
namespace {

// Nothing runs in the background here: signals reach onSignal only while until() calls
// sd_bus_process, so heard_ needs no lock. The match holds a raw pointer to this object, which
// therefore must not be copied or moved.
class Listener {
 public:
  explicit Listener(const std::string& address) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    // Makes the start say Hello to a bus daemon; without it the connection would count as a direct
    // link to one peer.
    sd_bus_set_bus_client(bus_, 1);
    started_ = sd_bus_start(bus_) >= 0 &&
               sd_bus_add_match(bus_, nullptr, "type='signal',interface='org.klovi.Test'",
                                &Listener::onSignal, this) >= 0;
  }
  ~Listener() { sd_bus_flush_close_unref(bus_); }
  bool started() const { return started_; }

  // "path member signature" of each signal heard until one named `last`
  // (30 s at most without a message).
  std::vector<std::string> until(const std::string& last) {
    for (;;) {
      // One call handles at most one message, so it repeats until nothing is pending.
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
      // Matches only a signal without arguments: "/org/klovi/a Last " ends in " Last ", but with a
      // signature "s" behind it the loop would go on.
      if (!heard_.empty() && heard_.back().ends_with(" " + last + " ")) return heard_;
      // The limit is in microseconds and starts anew at each wait. A timeout (0) or an error
      // (negative) returns what was heard so far, so the caller's comparison fails and shows it.
      if (sd_bus_wait(bus_, 30'000'000) <= 0) return heard_;
    }
  }

 private:
  static int onSignal(sd_bus_message* message, void* data, sd_bus_error*) {
    static_cast<Listener*>(data)->heard_.push_back(std::string(sd_bus_message_get_path(message)) +
                                                   " " + sd_bus_message_get_member(message) + " " +
                                                   sd_bus_message_get_signature(message, 1));
    return 0;
  }
  sd_bus* bus_ = nullptr;
  bool started_ = false;
  std::vector<std::string> heard_;
};

TEST(SessionSignalsTest, SignalsArriveInOrderWithoutArguments) {
  klovi::testing::KeyringSession session(klovi::testing::KeyringSession::Service::none);
  ASSERT_TRUE(session.started());
  // Has to be subscribed before the first post, since the bus keeps no signals for later
  // listeners.
  Listener listener(session.address());
  ASSERT_TRUE(listener.started());
  auto signals = makeSessionSignals(session.address());
  EXPECT_TRUE(signals->post({"/org/klovi/a", "org.klovi.Test", "First"}));
  EXPECT_TRUE(signals->post({"/org/klovi/b", "org.klovi.Test", "Second"}));
  EXPECT_TRUE(signals->post({"/org/klovi/a", "org.klovi.Test", "Last"}));
  EXPECT_EQ(listener.until("Last"),
            (std::vector<std::string>{"/org/klovi/a First ", "/org/klovi/b Second ",
                                      "/org/klovi/a Last "}));
  // A name the bus cannot carry is refused.
  EXPECT_FALSE(signals->post({"/org/klovi/a", "org.klovi.Test", "hotkeys-suspended"}));
  EXPECT_FALSE(signals->post({"not a path", "org.klovi.Test", "First"}));
}

TEST(SessionSignalsTest, WithoutABusEveryPostAnswersFalse) {
  for (const std::string address : {"", "unix:path=/nonexistent/klovi-bus"}) {
    auto signals = makeSessionSignals(address);
    EXPECT_FALSE(signals->post({"/org/klovi/a", "org.klovi.Test", "First"})) << address;
  }
}

}  // namespace
}  // namespace klovi::platform
