/*
 * Opens the share menu of a SharePickerAnchor against a real button, with time moved by hand.
 * setView() names the widget to hang from, show() only queues a request on the clock, and
 * advance(0) runs that request and builds the menu. The tests then trigger the menu's actions and
 * compare the URLs that reach the clipboard or the mail callback. The rest covers requests that
 * must open nothing: no items, a hidden or deleted view, and an anchor deleted in between.
 */
#include "klovi/gui/kit/share_picker_anchor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include "find_accessible.h"
#include "klovi/gui/kit/manual_ui_clock.h"

namespace klovi::gui::kit {
namespace {

const QList<QUrl> kFile{QUrl::fromLocalFile(QStringLiteral("/notes/Standup.md"))};

// A recordings row: its actions button with the anchor behind it.
class ShareFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(300, 200);
    button_ = new QPushButton(QStringLiteral("Share"), &window_);
    button_->setGeometry(20, 30, 100, 30);
    // Showing the window last also shows the button, a child by then. Children added later need
    // their own show().
    testing::showAndExpose(&window_);
  }

  QStringList items(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << a->text();
    return out;
  }

  ManualUiClock clock_;
  QWidget window_;
  QPushButton* button_;
  QList<QUrl> mailed_;
};

TEST_F(ShareFixture, TheMenuOpensAtTheBottomEdgeOnTheNextTurnAndCopiesTheFile) {
  SharePickerAnchor a({}, clock_);
  a.setView(button_);
  a.show(kFile);
  EXPECT_EQ(a.menu(), nullptr);
  clock_.advance(0);
  ASSERT_NE(a.menu(), nullptr);
  // The point is in the button's own coordinates: at (20, 30) and 30 high, its bottom left corner
  // is (20, 60) in the window.
  EXPECT_EQ(a.menu()->pos(), button_->mapToGlobal(QPoint(0, button_->height())));
  // Without mail, only Copy.
  EXPECT_EQ(items(a.menu()), QStringList{QStringLiteral("Copy")});
  QTest::keyClick(a.menu(), Qt::Key_Down);
  QTest::keyClick(a.menu(), Qt::Key_Return);
  const QMimeData* data = QApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->urls(), kFile);
  EXPECT_TRUE(data->hasFormat(QStringLiteral("text/uri-list")));
}

TEST_F(ShareFixture, SendByEmailIsOfferedOnlyWhenTheHostCanSendMail) {
  SharePickerAnchor a({[this](const QList<QUrl>& i) { mailed_ = i; }}, clock_);
  a.setView(button_);
  a.show(kFile);
  clock_.advance(0);
  ASSERT_NE(a.menu(), nullptr);
  EXPECT_EQ(items(a.menu()),
            (QStringList{QStringLiteral("Copy"), QStringLiteral("Send by Email…")}));
  a.menu()->actions().at(1)->trigger();
  EXPECT_EQ(mailed_, kFile);
}

TEST_F(ShareFixture, NothingOpensForNoItemsAGoneViewOrAHiddenOne) {
  SharePickerAnchor a({}, clock_);
  a.setView(button_);
  a.show({});
  // An empty list must not even queue a turn, so the clock is asked directly.
  EXPECT_EQ(clock_.pending(), 0);
  button_->hide();
  a.show(kFile);
  clock_.advance(0);
  EXPECT_EQ(a.menu(), nullptr);
  auto* other = new QPushButton(QStringLiteral("Other"), &window_);
  other->setGeometry(150, 100, 80, 30);
  other->show();
  a.setView(other);
  // The anchor still has this view set, so show() has to notice that the widget is gone.
  delete other;
  a.show(kFile);
  clock_.advance(0);
  EXPECT_EQ(a.menu(), nullptr);
  // A replaced view: the menu hangs from the new one.
  auto* replaced = new QPushButton(QStringLiteral("New"), &window_);
  replaced->setGeometry(150, 60, 80, 30);
  replaced->show();
  a.setView(replaced);
  a.show(kFile);
  clock_.advance(0);
  ASSERT_NE(a.menu(), nullptr);
  EXPECT_EQ(a.menu()->pos(), replaced->mapToGlobal(QPoint(0, replaced->height())));
}

TEST_F(ShareFixture, AnAnchorGoneBeforeTheNextTurnOpensNothing) {
  auto* a = new SharePickerAnchor({}, clock_);
  a->setView(button_);
  a->show(kFile);
  // The request from show() is still queued here. Running it must not reach into the deleted
  // anchor.
  delete a;
  clock_.advance(0);
  // The anchor can no longer be asked for its menu, so the window's descendants are searched.
  EXPECT_TRUE(window_.findChildren<QMenu*>().isEmpty());
}

}  // namespace
}  // namespace klovi::gui::kit
