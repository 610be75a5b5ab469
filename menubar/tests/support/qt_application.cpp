// One QApplication for the test program, on the offscreen platform, made
// before the first test and destroyed after the last, on the main thread
// where GoogleTest runs tests. A test's own child processes choose their
// platform themselves.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace klovi::menubar::testing {
namespace {

class QtApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "menubar_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const kQtApplication =
    ::testing::AddGlobalTestEnvironment(new QtApplication);

}  // namespace
}  // namespace klovi::menubar::testing
