// The kit's confirmation as a keyboard user meets it: the safe answer is
// the default and has the first focus, so Return and Escape leave things
// be; the acting button answers only when chosen, and the focus goes back
// to the control that asked.
#include "klovi/gui/kit/confirmation.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <optional>

#include "find_accessible.h"
#include "keyboard.h"

namespace klovi::gui::kit {
namespace {

// Opens the confirmation over a small window with two buttons and answers it by keyboard. Each
// round goes through ask(), which clears the last answer and opens a new box; the box's callback
// stores the choice in answered_. The tests wait for that value, since the answer may come after
// the key press has returned.
class ConfirmationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* column = new QVBoxLayout(&window_);
    // Gives the focus somewhere else to land, so its return to asker_ is not simply the only
    // choice.
    column->addWidget(new QPushButton(QStringLiteral("Other"), &window_));
    asker_ = new QPushButton(QStringLiteral("Delete audio\u2026"), &window_);
    column->addWidget(asker_);
    // The window has to be on screen before asker_ can really hold the focus that is later
    // expected back.
    testing::showAndExpose(&window_);
    asker_->setFocus(Qt::TabFocusReason);
  }

  QMessageBox* ask(QMessageBox::ButtonRole role) {
    // Without this, an answer left from the round before would end the next wait at once.
    answered_.reset();
    return askToConfirm({.icon = QMessageBox::Warning,
                         .title = QStringLiteral("Delete this recording's audio?"),
                         .text = QStringLiteral("Delete this recording's audio?"),
                         .informativeText = QStringLiteral("Your note is not affected."),
                         .action = QStringLiteral("Delete audio"),
                         .actionRole = role},
                        &window_, [this](bool act) { answered_ = act; });
  }

  QWidget window_;
  QPushButton* asker_ = nullptr;
  // Empty until the box answers, so "not answered yet" stays distinct from a refusal, which is
  // false.
  std::optional<bool> answered_;
};

TEST_F(ConfirmationTest, ReturnAndEscapeTakeTheSafeAnswerAndTheFocusGoesBack) {
  const struct {
    QMessageBox::ButtonRole role;
    Qt::Key key;
  } cases[] = {
      {QMessageBox::DestructiveRole, Qt::Key_Return}, {QMessageBox::DestructiveRole, Qt::Key_Enter},
      {QMessageBox::DestructiveRole, Qt::Key_Escape}, {QMessageBox::AcceptRole, Qt::Key_Return},
      {QMessageBox::AcceptRole, Qt::Key_Escape},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.role) + " key " + std::to_string(c.key));
    QMessageBox* box = ask(c.role);
    EXPECT_EQ(box->accessibleName(), "Delete this recording's audio?");
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    // Read before any key is sent, so it tells where the keyboard stands when the box opens.
    const auto start = testing::keyboardStart(box);
    EXPECT_EQ(start.defaultButton, "Cancel");
    EXPECT_EQ(start.focused, "Cancel");
    ASSERT_TRUE(testing::answerWithKey(box, c.key));
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered_.has_value(); }));
    // An empty optional does not equal false, so this passes only on a real refusal.
    EXPECT_EQ(answered_, false);
    // Waited for as well, because the focus may return only after the answer has arrived.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == asker_; }));
  }
}

TEST_F(ConfirmationTest, TheActionAnswersOnlyWhenChosenAndNeverTakesReturn) {
  QMessageBox* box = ask(QMessageBox::DestructiveRole);
  (void)testing::keyboardStart(box);
  auto* act = qobject_cast<QPushButton*>(testing::findByAccessibleName(box, "Delete audio"));
  ASSERT_NE(act, nullptr);
  EXPECT_EQ(box->buttonRole(act), QMessageBox::DestructiveRole);
  // Focused by a deliberate Tab, the acting button still leaves Return to
  // the safe answer; Space presses it.
  act->setFocus(Qt::TabFocusReason);
  QTest::keyClick(act, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return answered_.has_value(); }));
  EXPECT_EQ(answered_, false);

  // Return has closed the first round with a refusal, so Space needs a box of its own.
  box = ask(QMessageBox::DestructiveRole);
  (void)testing::keyboardStart(box);
  // Looked up again because the earlier pointer belongs to the first box.
  act = qobject_cast<QPushButton*>(testing::findByAccessibleName(box, "Delete audio"));
  ASSERT_NE(act, nullptr);
  act->setFocus(Qt::TabFocusReason);
  QTest::keyClick(act, Qt::Key_Space);
  EXPECT_TRUE(QTest::qWaitFor([&] { return answered_.has_value(); }));
  EXPECT_EQ(answered_, true);
}

}  // namespace
}  // namespace klovi::gui::kit
