// Test support: a desktop for the real klovi-menubar: a private X server,
// a session bus of the test's own (activating nothing) with a temporary
// home and runtime folder, a state folder, and the panel's watcher when
// asked for. The helper runs as a child process with that environment,
// its standard error on a pipe the test reads.
//
// Threads: one object belongs to one thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "klovi/testing/child_process.h"
#include "klovi/testing/keyring_session.h"
#include "klovi/testing/xvfb_server.h"

namespace klovi::menubar::testing {

class HelperDesktop {
 public:
  HelperDesktop();

  // Whether Xvfb and the bus are up; a test skips without Xvfb.
  bool ready() const { return xvfb_.started() && session_.started(); }
  const std::string& busAddress() const { return session_.address(); }
  const std::string& display() const { return xvfb_.display(); }
  std::string home() const { return session_.home(); }
  std::string state() const { return session_.root() + "/state"; }
  std::string root() const { return session_.root(); }

  // The helper's environment: HOME, XDG_RUNTIME_DIR, the bus, DISPLAY,
  // KLOVI_STATE_DIR, TZ=UTC and the xcb platform.
  std::vector<std::string> environment() const;

  // Starts the panel's watcher; false when it did not say it is ready.
  bool startWatcher();
  // The service of the next item that registers with the watcher; none
  // when the watcher ends first.
  std::optional<std::string> nextItem();

  // Starts the helper (`program`, default the build's, whose resource root
  // is the build's staged bundle) with environment() and `extra` entries
  // laid over it.
  klovi::testing::ChildProcess startHelper(const std::string& program = KLOVI_MENUBAR_BINARY,
                                           const std::vector<std::string>& extra = {});

 private:
  klovi::testing::XvfbServer xvfb_;
  klovi::testing::KeyringSession session_{klovi::testing::KeyringSession::Service::none};
  std::optional<klovi::testing::ChildProcess> watcher_;
};

// Reads standard-error lines of `helper` until one holds `text`; that line,
// or none when the stream ends first.
std::optional<std::string> awaitErrLine(klovi::testing::ChildProcess& helper,
                                        const std::string& text);

}  // namespace klovi::menubar::testing
