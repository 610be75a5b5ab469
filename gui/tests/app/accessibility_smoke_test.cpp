// klovi-app as a screen reader meets it: the real program on a private
// Xvfb with the desktop's accessibility bus (at-spi-bus-launcher, started
// by a session bus of the test's own as a desktop starts it), its tree read
// over AT-SPI by a small python script (pyatspi's library). What a sighted
// user reads must be in a node's name or description: the rail's
// Recordings state while a run is in flight, and the damaged-install
// screen's explanation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/testing/xvfb_server.h"
#include "support/app_log.h"
#include "support/process_home.h"

namespace klovi::gui::app {
namespace {

using klovi::testing::ChildOptions;
using klovi::testing::ChildProcess;
using klovi::testing::Stdio;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kBusLauncher = "/usr/libexec/at-spi-bus-launcher";

bool pyatspiInstalled() {
  if (::access(kPython, X_OK) != 0) return false;
  return klovi::testing::runProcess({kPython, "-c", "import pyatspi"}, "", {"PATH=/usr/bin:/bin"})
             .status == 0;
}

class AccessibilitySmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!klovi::testing::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    if (::access(kBusLauncher, X_OK) != 0 || !pyatspiInstalled()) {
      GTEST_SKIP() << "at-spi2-core or python3-pyatspi is not installed (scripts/bootstrap)";
    }
    xvfb_.emplace();
    ASSERT_TRUE(xvfb_->started());
    testing::layProcessHome(tmp_);
    // The session bus starts the accessibility bus when it is first asked
    // for it, with this environment.
    bus_.emplace(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address"},
        ChildOptions{.env = base(), .in = Stdio::discard()});
    address_ = bus_->readLine();
    if (!address_.empty() && address_.back() == '\n') address_.pop_back();
    ASSERT_FALSE(address_.empty());
  }

  std::vector<std::string> base() const {
    return {"PATH=" + (tmp_ / "bin") + ":/usr/bin:/bin", "HOME=" + (tmp_ / "home"),
            "XDG_RUNTIME_DIR=" + (tmp_ / "run"), xvfb_->displayEnv()};
  }
  std::vector<std::string> env(bool installed) const {
    std::vector<std::string> entries = base();
    entries.insert(entries.end(), {"DBUS_SESSION_BUS_ADDRESS=" + address_,
                                   "KLOVI_STATE_DIR=" + (tmp_ / "state"), "QT_QPA_PLATFORM=xcb",
                                   "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_ACCESSIBILITY=1"});
    if (installed) entries.push_back("KLOVI_DEV_REPO=" + (tmp_ / "root"));
    return entries;
  }

  // klovi-app; `installed` false: a copy with no resource root beside it.
  ChildProcess start(bool installed) {
    std::string program = KLOVI_APP;
    if (!installed) {
      std::filesystem::create_directories(tmp_ / "broken/bin");
      program = tmp_ / "broken/bin/klovi-app";
      std::filesystem::copy_file(KLOVI_APP, program);
    }
    return ChildProcess({program}, ChildOptions{.env = env(installed),
                                                .in = Stdio::discard(),
                                                .out = Stdio::discard(),
                                                .err = Stdio::pipe()});
  }

  // The application's tree, one "role|name|description" line per node.
  std::vector<std::string> tree() const {
    const auto dump = klovi::testing::runProcess(
        {kPython, KLOVI_ATSPI_TREE, "Klovi"}, "",
        {"PATH=/usr/bin:/bin", "HOME=" + (tmp_ / "home"), "XDG_RUNTIME_DIR=" + (tmp_ / "run"),
         "DBUS_SESSION_BUS_ADDRESS=" + address_, xvfb_->displayEnv()});
    EXPECT_EQ(dump.status, 0) << dump.err;
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < dump.out.size()) {
      const std::size_t end = dump.out.find('\n', at);
      std::string line = dump.out.substr(at, end == std::string::npos ? end : end - at);
      lines.push_back(line.substr(line.find_first_not_of(' ')));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return lines;
  }
  static bool holds(const std::vector<std::string>& tree, const std::string& node) {
    for (const auto& line : tree) {
      if (line == node) return true;
    }
    return false;
  }
  static std::string joined(const std::vector<std::string>& tree) {
    std::string all;
    for (const auto& line : tree) all += line + "\n";
    return all;
  }

  klovi::testing::TempDir tmp_;
  std::optional<klovi::testing::XvfbServer> xvfb_;
  std::optional<ChildProcess> bus_;
  std::string address_;
  testing::AppLog log_;
};

TEST_F(AccessibilitySmokeTest, TheRailTellsAScreenReaderThatARecordingIsProcessing) {
  std::filesystem::create_directories(tmp_ / "home/.config/klovi");
  klovi::testing::writeFile(tmp_ / "home/.config/klovi/user-defaults.json",
                            "{\"wizard.completed\":true}");
  // A run of this test's process, started now.
  std::filesystem::create_directories(tmp_ / "state/inflight");
  const std::string marker = "TRANSCRIPT_PENDING_" + std::to_string(::time(nullptr)) + "_1";
  klovi::testing::writeFile(tmp_ / ("state/inflight/" + marker + ".status"),
                            "pid=" + std::to_string(::getpid()) + "\nphase=transcribing\n");
  ChildProcess app = start(true);
  ASSERT_TRUE(log_.await(app, "[app] recordings badge: Processing\n")) << log_.text();
  const auto nodes = tree();
  EXPECT_TRUE(holds(nodes, "push button|Recordings|Processing")) << joined(nodes);
  EXPECT_TRUE(holds(nodes, "push button|General|")) << joined(nodes);
  app.kill(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
}

TEST_F(AccessibilitySmokeTest, TheDamagedInstallScreenReadsItsExplanation) {
  ChildProcess app = start(false);
  ASSERT_TRUE(log_.await(app, "[app] window exposed\n")) << log_.text();
  const auto nodes = tree();
  EXPECT_TRUE(holds(nodes, "label|This Klovi install looks damaged|")) << joined(nodes);
  EXPECT_TRUE(holds(nodes,
                    "label|The app couldn't find its bundled engine files. Please re-download "
                    "Klovi and try again.\\n\\n(Developers: set KLOVI_DEV_REPO to your checkout "
                    "before launching.)|"))
      << joined(nodes);
  app.kill(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
}

}  // namespace
}  // namespace klovi::gui::app
