// Test support: a MenuBarController on the offscreen platform over a
// temporary home and state folder, real processes, a manual clock and the
// real alerts (dismissed by the test), with the verbs the controller's
// tests share.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "klovi/menubar/menubar_controller.h"
#include "klovi/platform/calendar.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/process_table.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "support/alert_catcher.h"
#include "support/standin.h"

namespace klovi::menubar::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

inline std::string titleOf(const QAction* action) { return action->text().toStdString(); }

class ControllerFixture : public ::testing::Test {
 protected:
  ControllerFixture() {
    std::filesystem::create_directories(tmp_ / "home");
    std::filesystem::create_directories(tmp_ / "install/bin");
  }

  std::string state() const { return tmp_ / "state"; }
  void write(const char* name, const std::string& text) {
    std::filesystem::create_directories(state());
    klovi::testing::writeFile(state() + "/" + name, text);
  }
  void remove(const char* name) { std::filesystem::remove(state() + "/" + name); }

  MenuBarController& start(std::string brand = KLOVI_MENUBAR_ICON) {
    icons_.emplace(std::move(brand));
    controller_.emplace(ControllerSetup{
        .fs = fs_,
        .env = env_,
        .clock = clock_,
        .zone = platform::TimeZone::utc(),
        .processes = facts_,
        .defaults = defaults_,
        .workspace = workspace_,
        .icons = *icons_,
        .alerts = alerts_,
        .trayPresent = [] { return false; },
        .log = [this](std::string_view line) { log_.emplace_back(line); },
        .ownProgram = tmp_ / "install/bin/klovi-menubar",
        .resourceRoot = tmp_ / "install/share/klovi",
        .installResourceRoot = tmp_ / "prefix/share/klovi",
        .display = display_,
        .bus = bus_,
        .quit = [this] { ++quits_; },
        .pollInterval = 0ms,
    });
    return *controller_;
  }

  // The menu's rows in order; separators as "-".
  std::vector<std::string> rows() {
    std::vector<std::string> titles;
    for (const QAction* action : controller_->menu().actions()) {
      titles.push_back(action->isSeparator() ? "-" : titleOf(action));
    }
    return titles;
  }
  QAction* row(std::string_view title) {
    for (QAction* action : controller_->menu().actions()) {
      if (titleOf(action) == title) return action;
    }
    ADD_FAILURE() << "no row " << title;
    return controller_->menu().actions().front();
  }
  QAction* statusLine() { return controller_->menu().actions().front(); }
  QAction* quitRow() { return controller_->menu().actions().back(); }

  // A recording by a live stand-in klovi-recorder, begun `ago`.
  void recordingSince(const Standin& recorder, Clock::duration ago) {
    const auto started =
        platform::formatDate(clock_.now() - ago, platform::TimeZone::utc(), "yyyy-MM-dd HH:mm:ss");
    write("recording-state", "pid=" + std::to_string(recorder.pid()) + "\nstarted_at=" + *started +
                                 "\nmarker=TRANSCRIPT_PENDING_1_1\n");
  }

  klovi::testing::TempDir tmp_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  // A session bus address of the test's own: only processes started with
  // it belong to the helper's desktop session.
  platform::FixedEnvironment env_{{{"HOME", tmp_ / "home"},
                                   {"KLOVI_STATE_DIR", tmp_ / "state"},
                                   {"PATH", "/usr/bin:/bin"},
                                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp_ / "no-bus")}}};
  platform::ManualClock clock_{Clock::time_point(std::chrono::seconds(1'800'000'000))};
  ProcessFacts facts_{platform::ProcessTable::system()};
  HelperDefaults defaults_{fs_, HelperDefaults::path(tmp_ / "home")};
  Workspace workspace_{platform::ProcessTable::system(), fs_, env_, tmp_ / "install/bin/opener"};
  std::optional<StatusIcons> icons_;
  // No bus and no X display unless a test gives one.
  platform::SessionBusWatch* bus_ = nullptr;
  std::string display_;
  Alerts alerts_{nullptr};
  AlertCatcher catcher_;
  std::vector<std::string> log_;
  int quits_ = 0;
  std::optional<MenuBarController> controller_;
};

}  // namespace klovi::menubar::testing
