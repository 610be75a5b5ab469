// Test support of the record controls: a resource root in a temporary
// folder whose bin/ holds the record-start and record-stop scripts the test
// writes (each counts its runs, then starts, stops, fails or stalls until
// released), a home folder with the state folder and a vault, and the
// application's RecordBarModel over them on a manual clock (so elapsed
// times read exactly), made as the application's stack makes it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "find_accessible.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/record_bar/record_bar_model.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/time_zone.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::gui::home::testing {

// The longest a test waits for a script or the model; a guard against a
// hang, never a timing assumption.
inline constexpr int kGuardMs = 20'000;

class RecordControlsTest : public ::testing::Test {
 protected:
  // 2023-11-14 22:13:20 UTC.
  static constexpr std::int64_t kNow = 1700000000;

  RecordControlsTest()
      : env_(dir_ / "share/klovi", dir_ / "home/.local/state/klovi", dir_ / "home"),
        system_({{"PATH", "/usr/bin:/bin"}, {"HOME", dir_ / "home"}}, dir_ / "home"),
        clock_(platform::fromUnixSeconds(kNow)) {
    std::filesystem::create_directories(bin());
    std::filesystem::create_directories(state());
    std::filesystem::create_directories(home() + "/.config/klovi");
    std::filesystem::create_directories(vault() + "/.obsidian");
    model_ = std::make_unique<klovi::app::RecordBarModel>(
        env_, klovi::app::RecordBarModel::Seams{platform::FileSystem::posix(), system_, clock_,
                                                platform::TimeZone::utc(), refusals_});
  }
  ~RecordControlsTest() override {
    host_.reset();
    // The model's work on the pool stands on the seams below: once the
    // model is gone no result of it starts more, so one wait is enough.
    model_.reset();
    QThreadPool::globalInstance()->waitForDone();
    QApplication::processEvents();
  }

  klovi::app::RecordBarModel& model() { return *model_; }
  std::string bin() const { return dir_ / "share/klovi/bin"; }
  std::string home() const { return dir_ / "home"; }
  std::string state() const { return home() + "/.local/state/klovi"; }
  std::string vault() const { return dir_ / "vault"; }
  std::string path(const std::string& relative) const { return dir_ / relative; }

  // bin/<name> as a bash script that first counts its run.
  void script(const std::string& name, const std::string& body) const {
    const std::string file = bin() + "/" + name;
    klovi::testing::writeFile(file,
                              "#!/bin/bash\necho run >> '" + runsFile(name) + "'\n" + body + "\n");
    ::chmod(file.c_str(), 0755);
  }
  // How many times bin/<name> has run.
  int runs(const std::string& name) const {
    if (!std::filesystem::exists(runsFile(name))) return 0;
    const std::string text = klovi::testing::readFile(runsFile(name));
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  // A script body that waits until release().
  std::string stall() const {
    return "while [ ! -e '" + path("release") + "' ]; do sleep 0.02; done";
  }
  void release() const { klovi::testing::writeFile(path("release"), ""); }

  // record-start starts recording `marker`, begun `ago` seconds before now.
  std::string starts(const std::string& marker, int ago = 10) const {
    return "printf '%s' '" + recordingState(marker, ago) + "' > '" + state() + "/recording-state'";
  }
  std::string stops() const { return "rm -f '" + state() + "/recording-state'"; }
  static std::string fails(const std::string& message) {
    return "echo '" + message + "' >&2\nexit 1";
  }

  // recording-state as record-start leaves it, this process its recorder.
  static std::string recordingState(const std::string& marker, int ago) {
    std::time_t t = static_cast<std::time_t>(kNow - ago);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char started[32];
    std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S", &tm);
    return "pid=" + std::to_string(::getpid()) + "\nstarted_at=" + started + "\nmarker=" + marker +
           "\n";
  }
  void recording(const std::string& marker, int ago = 10) const {
    klovi::testing::writeFile(state() + "/recording-state", recordingState(marker, ago));
  }
  void runFile(const std::string& marker, const std::string& status,
               const std::string& target) const {
    std::filesystem::create_directories(state() + "/runs");
    klovi::testing::writeFile(state() + "/runs/" + marker + ".json",
                              R"({"marker":")" + marker + R"(","status":")" + status +
                                  R"(","target":")" + target + R"("})");
  }
  // The vault as the meeting destination, shown as `name`.
  void vaultDestination(const std::string& name) const {
    klovi::testing::writeFile(
        home() + "/.config/klovi/destinations.json",
        R"({"defaults":{"import":"vault","meeting":"vault"},"profiles":[{"config":{"vault_path":")" +
            vault() + R"("},"connector":"obsidian","display_name":")" + name +
            R"(","profile_id":"vault"}],"v":1})");
  }
  // Reads the state now, as a poll does.
  void tick() { model_->tick(static_cast<double>(kNow)); }
  bool settled() {
    return QTest::qWaitFor([&] { return !model_->busy(); }, kGuardMs);
  }
  bool destinationRead() {
    bool done = false;
    model_->refreshDestination([&] { done = true; });
    return QTest::qWaitFor([&] { return done; }, kGuardMs);
  }

  // A shown, active window holding `control`.
  QWidget& host(QWidget* control) {
    host_ = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(host_.get());
    layout->addWidget(control);
    layout->addStretch();
    host_->resize(520, 200);
    gui::testing::showAndExpose(host_.get());
    return *host_;
  }
  // The first shown widget of the host window (its popups included) named
  // `name`, else the first hidden one, else null.
  QWidget* find(const QString& name) const {
    if (!host_) return nullptr;
    QWidget* hidden = nullptr;
    for (QWidget* w : host_->findChildren<QWidget*>()) {
      if (w->accessibleName() != name) continue;
      if (w->isVisible()) return w;
      if (hidden == nullptr) hidden = w;
    }
    return hidden;
  }
  bool shows(const QString& name) const {
    QWidget* w = find(name);
    return w != nullptr && w->isVisible();
  }

 private:
  std::string runsFile(const std::string& name) const { return path(name + ".runs"); }

  klovi::testing::TempDir dir_;
  klovi::app::AppEnvironment env_;
  platform::FixedEnvironment system_;
  platform::ManualClock clock_;
  library::RefusalLog refusals_ = library::RefusalLog::writingTo(stderr);
  std::unique_ptr<klovi::app::RecordBarModel> model_;

 protected:
  std::unique_ptr<QWidget> host_;
};

}  // namespace klovi::gui::home::testing
