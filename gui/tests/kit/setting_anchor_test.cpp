#include "klovi/gui/kit/setting_anchor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include "find_accessible.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/kit/settings_layout.h"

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

// In a card the light reaches 8 beyond its row left and right and 4 above
// and below, drawn behind the row, and the row's controls keep their
// clicks while it is lit.
TEST(SettingAnchorLightTest, TheLightOverhangsItsRowInsideACardAndTakesNoClick) {
  ManualUiClock clock;
  SettingsFocusChannel channel({});
  QWidget window;
  window.resize(500, 200);
  auto* card = new SettingsCard(true, &window);
  card->setGeometry(10, 10, 480, 180);
  auto* choose = new QPushButton(QStringLiteral("Choose"));
  auto* anchor =
      new SettingAnchor(QStringLiteral("general.destination-folder"),
                        new SettingsRow({QStringLiteral("Vault folder"), std::nullopt,
                                         Qt::AlignVCenter, RowHeight::Single, 216, nullptr},
                                        choose),
                        channel, clock);
  card->addRow(new QLabel(QStringLiteral("Above")));
  card->addRule();
  card->addRow(anchor);
  testing::showAndExpose(&window);
  ASSERT_NE(anchor->halo(), nullptr);
  const QRect light(anchor->halo()->mapTo(&window, QPoint(0, 0)), anchor->halo()->size());
  const QRect row(anchor->mapTo(&window, QPoint(0, 0)), anchor->size());
  EXPECT_EQ(light, row.adjusted(-8, -4, 8, 4));
  int clicked = 0;
  QObject::connect(choose, &QPushButton::clicked, [&] { ++clicked; });
  channel.setTarget(SettingsFocusTarget{QStringLiteral("general.destination-folder"), 1});
  clock.advance(0.08);
  ASSERT_NEAR(anchor->highlight(), 1.0, 1e-6);
  QTest::mouseClick(choose, Qt::LeftButton);
  EXPECT_EQ(clicked, 1);
  // The light follows its row.
  card->setGeometry(30, 20, 460, 170);
  QApplication::processEvents();
  EXPECT_EQ(QRect(anchor->halo()->mapTo(&window, QPoint(0, 0)), anchor->halo()->size()),
            QRect(anchor->mapTo(&window, QPoint(0, 0)), anchor->size()).adjusted(-8, -4, 8, 4));
}

// The host's side: a long tab in a scroll area; each new request brings
// its row to the middle of the view 0.09 s later.
class ScrollHostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = new SettingsScrollHost(channel_, clock_, &window_);
    host_->setGeometry(0, 0, 300, 200);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    for (int i = 0; i < 30; ++i) {
      auto* a = new SettingAnchor(QStringLiteral("row.%1").arg(i),
                                  new QLabel(QStringLiteral("Row %1").arg(i)), channel_, clock_);
      a->setFixedHeight(40);
      layout->addWidget(a);
    }
    host_->setWidget(content);
    window_.resize(300, 200);
    testing::showAndExpose(&window_);
  }

  void request(int row) {
    channel_.setTarget(SettingsFocusTarget{QStringLiteral("row.%1").arg(row), ++requests_});
  }
  // Where the middle of `row` sits in the view, from its top.
  int middleOf(int row) {
    auto* a = host_->widget()->findChildren<SettingAnchor*>()[row];
    return a->mapTo(host_->viewport(), QPoint(0, a->height() / 2)).y();
  }
  int scroll() { return host_->verticalScrollBar()->value(); }

  ManualUiClock clock_;
  int requests_ = 0;
  SettingsFocusChannel channel_{[this](int nonce) {
    if (channel_.target() && channel_.target()->nonce == nonce) channel_.setTarget(std::nullopt);
  }};
  QWidget window_;
  SettingsScrollHost* host_;
};

TEST_F(ScrollHostFixture, ARequestBringsItsRowToTheMiddle0_09sLaterGliding) {
  request(20);
  clock_.advance(0.08);
  EXPECT_EQ(scroll(), 0);
  // Taken by the row meanwhile; the host scrolls all the same.
  EXPECT_FALSE(channel_.target().has_value());
  clock_.advance(0.01 + 0.125);
  EXPECT_GT(scroll(), 0);
  EXPECT_GT(middleOf(20), host_->viewport()->height() / 2);
  clock_.advance(0.125);
  EXPECT_NEAR(middleOf(20), host_->viewport()->height() / 2, 1);
  // A row near the end stops the scroll at its end.
  request(29);
  clock_.advance(1);
  EXPECT_EQ(scroll(), host_->verticalScrollBar()->maximum());
}

TEST_F(ScrollHostFixture, WithReduceMotionTheScrollJumpsAndAnUnknownIdScrollsNothing) {
  host_->setReduceMotion(true);
  request(15);
  clock_.advance(0.09);
  EXPECT_NEAR(middleOf(15), host_->viewport()->height() / 2, 1);
  const int at = scroll();
  channel_.setTarget(SettingsFocusTarget{QStringLiteral("no.such-row"), ++requests_});
  clock_.advance(1);
  EXPECT_EQ(scroll(), at);
}

}  // namespace
}  // namespace klovi::gui::kit
