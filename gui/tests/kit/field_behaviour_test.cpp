/*
 * Drives a line edit through simulated clicks and keys and checks when FieldBehaviour runs its
 * commit callback, what text the callback finds, and whether Escape goes on to the dialog. Each
 * fixture test starts with attach, which installs the behaviour, shows the dialog and clicks into
 * the field; after that commits_ and rejected_ record what happened. The last two tests build
 * windows of their own, one for FocusResigner among scroll areas, one for a field focused before
 * attaching.
 */
#include "klovi/gui/kit/field_behaviour.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "find_accessible.h"
#include "klovi/gui/kit/focus_resigner.h"

namespace klovi::gui::kit {
namespace {

// A dialog with a field, a second field, a button and empty space below;
// every commit records the field's text at that moment.
class FieldFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    FocusResigner::install(QApplication::instance());
    dialog_.resize(300, 240);
    field_ = new QLineEdit(QStringLiteral("~/Notes"), &dialog_);
    field_->setAccessibleName(QStringLiteral("Vault folder"));
    field_->setGeometry(10, 10, 200, 24);
    other_ = new QLineEdit(&dialog_);
    other_->setAccessibleName(QStringLiteral("Other"));
    other_->setGeometry(10, 40, 200, 24);
    button_ = new QPushButton(QStringLiteral("Apply"), &dialog_);
    button_->setGeometry(10, 70, 100, 24);
    QObject::connect(&dialog_, &QDialog::rejected, [this] { ++rejected_; });
  }

  void attach(bool revert) {
    FieldBehaviour::attach(field_, {revert, [this] { commits_.push_back(field_->text()); }});
    testing::showAndExpose(&dialog_);
    QWidget* found = testing::findByAccessibleName(&dialog_, QStringLiteral("Vault folder"));
    ASSERT_EQ(found, field_);
    // The focus arrives after the behaviour is in place, so ~/Notes is the text Escape has to
    // bring back.
    QTest::mouseClick(field_, Qt::LeftButton);
    ASSERT_TRUE(field_->hasFocus());
  }

  QDialog dialog_;
  QLineEdit* field_;
  QLineEdit* other_;
  QPushButton* button_;
  std::vector<QString> commits_;
  int rejected_ = 0;
};

TEST_F(FieldFixture, AnEditThenAClickOnEmptySpaceCommitsOnce) {
  attach(true);
  QTest::keyClicks(field_, QStringLiteral("/Vault"));
  // The button ends at y 94 (70 + 24), so a click at y 200 hits the dialog itself and no child.
  QTest::mouseClick(&dialog_, Qt::LeftButton, {}, QPoint(150, 200));
  EXPECT_FALSE(field_->hasFocus());
  EXPECT_EQ(commits_, std::vector<QString>{QStringLiteral("~/Notes/Vault")});
}

TEST_F(FieldFixture, ReturnCommitsTwiceAndLeavesTheField) {
  attach(true);
  QTest::keyClicks(field_, QStringLiteral("/A"));
  QTest::keyClick(field_, Qt::Key_Return);
  EXPECT_FALSE(field_->hasFocus());
  // Return commits once by itself and the loss of focus commits again, so a commit callback must
  // bear being run twice with the same text.
  EXPECT_EQ(commits_,
            (std::vector<QString>{QStringLiteral("~/Notes/A"), QStringLiteral("~/Notes/A")}));
  EXPECT_EQ(rejected_, 0);
}

TEST_F(FieldFixture, EscapeAfterAnEditRestoresIsConsumedAndCommitsTheOldTextOnce) {
  attach(true);
  QTest::keyClicks(field_, QStringLiteral("x"));
  QTest::keyClick(field_, Qt::Key_Escape);
  EXPECT_EQ(field_->text(), QStringLiteral("~/Notes"));
  EXPECT_FALSE(field_->hasFocus());
  // The callback reads the field as it runs, so finding the old text shows that the restore came
  // before the commit.
  EXPECT_EQ(commits_, std::vector<QString>{QStringLiteral("~/Notes")});
  EXPECT_EQ(rejected_, 0);
  EXPECT_TRUE(dialog_.isVisible());
}

// Unchanged text with revert, or any text without it: nothing to restore,
// so Escape leaves the field and goes on to the dialog.
class EscapeNotConsumed : public FieldFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(EscapeNotConsumed, LeavesTheFieldAndReachesTheDialogsCancel) {
  const bool revert = GetParam();
  attach(revert);
  // With revert the text stays untouched; without it the typed x has to survive Escape, so before
  // is ~/Notesx.
  if (!revert) QTest::keyClicks(field_, QStringLiteral("x"));
  const QString before = field_->text();
  QTest::keyClick(field_, Qt::Key_Escape);
  EXPECT_EQ(field_->text(), before);
  EXPECT_FALSE(field_->hasFocus());
  EXPECT_EQ(commits_.size(), 1u);
  EXPECT_EQ(rejected_, 1);
}

INSTANTIATE_TEST_SUITE_P(RevertOrNot, EscapeNotConsumed, ::testing::Bool());

TEST_F(FieldFixture, ClicksOnAnotherFieldKeepEditingClicksOnAButtonEndItFirst) {
  attach(true);
  QTest::mouseClick(other_, Qt::LeftButton);
  EXPECT_TRUE(other_->hasFocus());
  EXPECT_EQ(commits_.size(), 1u);
  QTest::mouseClick(field_, Qt::LeftButton);
  // Starts as true so that the test also fails if the button never emits pressed.
  bool fieldHadFocusAtPress = true;
  QObject::connect(button_, &QPushButton::pressed,
                   [&] { fieldHadFocusAtPress = field_->hasFocus(); });
  QTest::mouseClick(button_, Qt::LeftButton);
  EXPECT_FALSE(fieldHadFocusAtPress);
  // One commit for each time the field lost the focus: first to the other field, then at the
  // button press.
  EXPECT_EQ(commits_.size(), 2u);
}

TEST(FocusResignerTest, AClickInTheEditedTextsScrollAreaKeepsEditingAnotherAreaEndsIt) {
  FocusResigner::install(QApplication::instance());
  QWidget window;
  window.resize(400, 300);
  auto* notes = new QPlainTextEdit(&window);
  notes->setGeometry(10, 10, 200, 80);
  notes->setPlainText(QString(QStringLiteral("line\n")).repeated(40));
  notes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* other = new QScrollArea(&window);
  other->setGeometry(220, 10, 150, 150);
  other->setWidget(new QWidget);
  other->widget()->resize(140, 400);
  testing::showAndExpose(&window);
  QTest::mouseClick(notes->viewport(), Qt::LeftButton);
  ASSERT_TRUE(notes->hasFocus());
  QScrollBar* bar = notes->verticalScrollBar();
  // Aims at the scroll bar, a widget apart from the viewport clicked before, to show that the
  // whole scroll area counts as the edited text's own.
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 20));
  EXPECT_TRUE(notes->hasFocus());
  QTest::mouseClick(other->widget(), Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_FALSE(notes->hasFocus());
}

TEST(FieldBehaviourTest, AFieldFocusedBeforeAttachingTakesItsSnapshotThen) {
  QWidget window;
  auto* field = new QLineEdit(QStringLiteral("first"), &window);
  testing::showAndExpose(&window);
  field->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(field->hasFocus());
  // No focus-in event follows, since the field already has the focus, so attach itself must take
  // the snapshot. The empty options still let Escape restore, so reverting is the default.
  FieldBehaviour::attach(field, {});
  QTest::keyClicks(field, QStringLiteral("!"));
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_EQ(field->text(), QStringLiteral("first"));
}

}  // namespace
}  // namespace klovi::gui::kit
