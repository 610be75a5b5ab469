// One QApplication for the test program, on the offscreen platform, made
// before the first test and destroyed after the last, on the main thread
// where GoogleTest runs tests. Qt's own settings (the open panel's history
// and last folder) go to a settings folder of the program's own, never to
// the user's.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <optional>

#include "klovi/testing/temp_dir.h"

namespace klovi::gui::testing {
namespace {

class QtApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    settings_.emplace();
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(settings_->path()));
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override {
    app_.reset();
    settings_.reset();
  }

 private:
  int argc_ = 1;
  char name_[16] = "gui_tests";
  char* argv_[2] = {name_, nullptr};
  std::optional<klovi::testing::TempDir> settings_;
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const kQtApplication =
    ::testing::AddGlobalTestEnvironment(new QtApplication);

}  // namespace
}  // namespace klovi::gui::testing
