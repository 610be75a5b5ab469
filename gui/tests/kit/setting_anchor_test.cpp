#include "klovi/gui/kit/setting_anchor.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include "find_accessible.h"
#include "klovi/gui/kit/manual_ui_clock.h"

namespace klovi::gui::kit {
namespace {

// The host: a content column with two tabs, a request counter and the
// pending target, cleared only by the nonce it carries.
class AnchorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    tabs_ = new QStackedWidget(&window_);
    auto* general = new QWidget;
    auto* gl = new QVBoxLayout(general);
    folder_ = new SettingAnchor(QStringLiteral("general.destination-folder"),
                                new QLabel(QStringLiteral("Vault folder")), channel_, clock_);
    login_ = new SettingAnchor(QStringLiteral("general.launch-at-login"),
                               new QLabel(QStringLiteral("Launch at login")), channel_, clock_);
    gl->addWidget(folder_);
    gl->addWidget(login_);
    auto* dictation = new QWidget;
    auto* dl = new QVBoxLayout(dictation);
    hotkey_ = new SettingAnchor(QStringLiteral("dictation.hotkey"),
                                new QLabel(QStringLiteral("Dictation hotkey")), channel_, clock_);
    dl->addWidget(hotkey_);
    tabs_->addWidget(general);
    tabs_->addWidget(dictation);
    window_.resize(300, 200);
    tabs_->resize(300, 200);
    testing::showAndExpose(&window_);
  }

  void request(const char* id) {
    channel_.setTarget(SettingsFocusTarget{QString::fromLatin1(id), ++requests_});
  }

  ManualUiClock clock_;
  int requests_ = 0;
  std::vector<int> consumed_;
  SettingsFocusChannel channel_{[this](int nonce) {
    consumed_.push_back(nonce);
    if (channel_.target() && channel_.target()->nonce == nonce) channel_.setTarget(std::nullopt);
  }};
  QWidget window_;
  QStackedWidget* tabs_;
  SettingAnchor* folder_;
  SettingAnchor* login_;
  SettingAnchor* hotkey_;
};

TEST_F(AnchorFixture, ARequestLightsItsRowTwiceAndIsTakenOnTheNextTurn) {
  request("general.destination-folder");
  EXPECT_TRUE(consumed_.empty());
  EXPECT_TRUE(channel_.target().has_value());
  struct Point {
    double at;
    double strength;
  } points[] = {{0.0, 0.0},  {0.08, 1.0}, {0.16, 1.0}, {0.24, 0.0}, {0.28, 0.0},
                {0.36, 1.0}, {1.13, 1.0}, {1.53, 0.0}, {3.0, 0.0}};
  double now = 0;
  for (const Point& p : points) {
    clock_.advance(p.at - now);
    now = p.at;
    EXPECT_NEAR(folder_->highlight(), p.strength, 1e-6) << "at " << p.at;
    if (p.at == 0.0) {
      EXPECT_EQ(consumed_, std::vector<int>{1});
      EXPECT_FALSE(channel_.target().has_value());
    }
  }
  EXPECT_EQ(login_->highlight(), 0.0);
  EXPECT_EQ(clock_.pending(), 0);
}

TEST_F(AnchorFixture, ARequestForARowOnAnotherTabLightsItWhenItIsShown) {
  request("dictation.hotkey");
  clock_.advance(0.5);
  EXPECT_TRUE(consumed_.empty());
  EXPECT_EQ(hotkey_->highlight(), 0.0);
  tabs_->setCurrentIndex(1);
  clock_.advance(0.08);
  EXPECT_EQ(consumed_, std::vector<int>{1});
  EXPECT_NEAR(hotkey_->highlight(), 1.0, 1e-6);
  // Leaving the screen darkens it at once; coming back does not light it
  // again, since the request was taken.
  tabs_->setCurrentIndex(0);
  EXPECT_EQ(hotkey_->highlight(), 0.0);
  tabs_->setCurrentIndex(1);
  clock_.advance(0.1);
  EXPECT_EQ(hotkey_->highlight(), 0.0);
}

TEST_F(AnchorFixture, ARepeatedRequestRestartsItsRowAndAnotherRowCanBeLitBeside) {
  request("general.destination-folder");
  clock_.advance(1.0);
  request("general.launch-at-login");
  request("general.destination-folder");
  clock_.advance(0.0);
  // Each row reports the nonce it lit for; only the pending one clears.
  EXPECT_EQ(consumed_, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(channel_.target().has_value());
  // The first sequence would have been dark at 1.53; restarted at 1.0 it
  // is lit until 2.13 and dark at 2.53, and so is the other row's.
  clock_.advance(1.0);
  EXPECT_NEAR(folder_->highlight(), 1.0, 1e-6);
  EXPECT_NEAR(login_->highlight(), 1.0, 1e-6);
  clock_.advance(0.53);
  EXPECT_NEAR(folder_->highlight(), 0.0, 1e-6);
  EXPECT_NEAR(login_->highlight(), 0.0, 1e-6);
}

TEST_F(AnchorFixture, WithReduceMotionTheRowIsFullAtOnceAndFadesFrom1_13) {
  folder_->setReduceMotion(true);
  request("general.destination-folder");
  EXPECT_EQ(folder_->highlight(), 1.0);
  clock_.advance(1.13);
  EXPECT_EQ(folder_->highlight(), 1.0);
  clock_.advance(0.2);
  EXPECT_GT(folder_->highlight(), 0.0);
  EXPECT_LT(folder_->highlight(), 1.0);
  clock_.advance(0.2);
  EXPECT_EQ(folder_->highlight(), 0.0);
}

}  // namespace
}  // namespace klovi::gui::kit
