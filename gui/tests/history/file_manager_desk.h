// Test support of "Show in file manager": the desktop's side of it, a
// session bus of the test's own (dbus-daemon --session) and, on it when
// asked, the stub file manager (klovi-gui-test-file-manager), which owns
// org.freedesktop.FileManager1 and writes down each ShowItems call. Both
// are killed and reaped with the object.
//
// Threading: the test's main thread, whose event loop turns while it waits.
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "klovi/testing/child_process.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::gui::history::testing {

class FileManagerDesk {
 public:
  FileManagerDesk() = default;
  FileManagerDesk(const FileManagerDesk&) = delete;
  FileManagerDesk& operator=(const FileManagerDesk&) = delete;
  ~FileManagerDesk() { stop(); }

  // Starts the bus; its address (empty after a test failure).
  std::string startBus() {
    // What the bus starts (the accessibility bus's launcher among them)
    // keeps its sockets in a runtime folder of this bus's own: with the
    // shared default, buses of tests running side by side take each
    // other's accessibility bus.
    daemon_.emplace(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address"},
        klovi::testing::ChildOptions{
            .env = std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime_.path()},
            .inherited = {"PATH", "HOME", "TMPDIR"},
            .in = klovi::testing::Stdio::discard()});
    std::string address = daemon_->readLine();
    if (!address.empty() && address.back() == '\n') address.pop_back();
    EXPECT_FALSE(address.empty()) << "dbus-daemon printed no address";
    return address;
  }
  // Starts the stub on `address` and waits until it owns the name. With
  // `fail` it answers every call with an error.
  void startFileManager(const std::string& address, bool fail = false) {
    std::vector<std::string> argv = {KLOVI_TEST_FILE_MANAGER};
    if (fail) argv.push_back("--fail");
    fileManager_.emplace(argv,
                         klovi::testing::ChildOptions{
                             .env = std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address},
                             .in = klovi::testing::Stdio::discard()});
    EXPECT_EQ(fileManager_->readLine(), "ready\n");
  }
  // The next ShowItems call as the stub wrote it down ("ShowItems
  // startup=<id>\n", "uri <uri>\n" each, "end\n"); the event loop turns
  // meanwhile, as the reveal's bus replies arrive on it.
  std::string heard() {
    std::string call;
    if (!fileManager_) return call;
    for (std::string line; line != "end\n";) {
      if (!QTest::qWaitFor([&] { return fileManager_->lineReady(); }, 60'000)) break;
      line = fileManager_->readLine();
      if (line.empty()) break;
      call += line;
    }
    return call;
  }
  void stop() {
    for (auto* child : {&fileManager_, &daemon_}) {
      if (!*child) continue;
      (*child)->kill(SIGKILL);
      (*child)->wait();
      child->reset();
    }
  }

 private:
  klovi::testing::TempDir runtime_;
  std::optional<klovi::testing::ChildProcess> daemon_;
  std::optional<klovi::testing::ChildProcess> fileManager_;
};

}  // namespace klovi::gui::history::testing
