/*
 * Starts the accessibility bus launcher inside a session's environment and waits up to 60 seconds
 * for org.a11y.Bus to appear there; started_ turns true only after that wait succeeds.
 */
#include "klovi/testing/accessibility_session.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "klovi/testing/run_process.h"

namespace klovi::testing {

AccessibilitySession::AccessibilitySession() {
  if (!session_.started()) return;
  launcher_.emplace(
      std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
      ChildOptions{.env = session_.environment(),
                   .in = Stdio::discard(),
                   .out = Stdio::discard(),
                   .err = Stdio::discard()});
  const ProcessResult waited = runProcess(
      {"gdbus", "wait", "--address", session_.address(), "--timeout", "60", "org.a11y.Bus"}, "",
      session_.environment());
  if (waited.status != 0) {
    ADD_FAILURE() << "at-spi-bus-launcher did not take org.a11y.Bus: " << waited.err;
    return;
  }
  started_ = true;
}

AccessibilitySession::~AccessibilitySession() {
  if (launcher_) {
    // SIGTERM lets the launcher end in its own way, where ChildProcess's destructor would use
    // SIGKILL. Doing it here, in the destructor body, means session_ still exists while the
    // launcher shuts down.
    launcher_->kill(SIGTERM);
    (void)launcher_->wait();
  }
}

std::vector<std::string> AccessibilitySession::applicationEnvironment() const {
  std::vector<std::string> environment = session_.environment();
  environment.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
  environment.push_back("NO_AT_BRIDGE=0");
  return environment;
}

}  // namespace klovi::testing
