// Return in a sheet as a keyboard user meets it: on a focused button it
// presses that button, whatever kind of button it is; on a toggle or a
// field it presses the sheet's default button; Escape closes.
#include "klovi/gui/kit/return_key.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "find_accessible.h"
#include "klovi/gui/kit/primary_button.h"
#include "klovi/gui/kit/switch_button.h"

namespace klovi::gui::kit {
namespace {

// A button drawn by itself, as the screens' small glyph buttons are.
class PaintedButton final : public QAbstractButton {
 public:
  explicit PaintedButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
  }
  QSize sizeHint() const override { return {24, 24}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawEllipse(rect().adjusted(2, 2, -2, -2));
  }
};

class ReturnKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* column = new QVBoxLayout(&sheet_);
    const auto add = [&](QAbstractButton* button, const char* name) {
      button->setAccessibleName(QString::fromUtf8(name));
      QObject::connect(button, &QAbstractButton::clicked,
                       [this, name] { pressed_.push_back(name); });
      column->addWidget(button);
    };
    column->addWidget(new QLineEdit(&sheet_));
    sheet_.findChild<QLineEdit*>()->setAccessibleName(QStringLiteral("Name"));
    auto* remove = new QToolButton(&sheet_);
    remove->setText(QStringLiteral("x"));
    add(remove, "Remove");
    add(new PaintedButton(&sheet_), "Add section");
    add(new QCheckBox(QStringLiteral("Archive"), &sheet_), "Archive");
    add(new SwitchButton(QStringLiteral("Structured"), &sheet_), "Structured");
    auto* more = new QToolButton(&sheet_);
    more->setText(QStringLiteral("More"));
    more->setPopupMode(QToolButton::InstantPopup);
    menu_ = new QMenu(more);
    menu_->addAction(QStringLiteral("Delete"));
    more->setMenu(menu_);
    add(more, "More actions");
    // Shown, then closed from inside its own loop.
    QObject::connect(menu_, &QMenu::aboutToShow, [this] {
      pressed_.push_back("menu");
      QTimer::singleShot(0, menu_, &QMenu::close);
    });
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &sheet_);
    cancel->setAutoDefault(false);
    add(cancel, "Cancel");
    auto* save = new PrimaryButton(QStringLiteral("Save"), &sheet_);
    save->setDefault(true);
    add(save, "Save");
    returnPressesFocusedButton(sheet_);
    returnPressesFocusedButton(sheet_);
    testing::showAndExpose(&sheet_);
  }

  // What Return (or another key) on the control named `name` pressed.
  std::vector<std::string> keyOn(const char* name, Qt::Key key = Qt::Key_Return,
                                 Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    pressed_.clear();
    QWidget* control = testing::findByAccessibleName(&sheet_, QString::fromUtf8(name));
    EXPECT_NE(control, nullptr) << name;
    if (control == nullptr) return {};
    control->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(control->hasFocus()) << name;
    QTest::keyClick(control, key, modifiers);
    return pressed_;
  }

  QDialog sheet_;
  QMenu* menu_ = nullptr;
  std::vector<std::string> pressed_;
};

TEST_F(ReturnKeyTest, ReturnPressesTheFocusedButtonAndTogglesAndFieldsLeaveItToTheDefault) {
  struct Case {
    const char* focused;
    std::vector<std::string> pressed;
  };
  const Case cases[] = {
      {"Remove", {"Remove"}}, {"Add section", {"Add section"}},
      {"Cancel", {"Cancel"}}, {"Save", {"Save"}},
      {"Archive", {"Save"}},  {"Structured", {"Save"}},
      {"Name", {"Save"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.focused);
    EXPECT_EQ(keyOn(c.focused), c.pressed);
    EXPECT_TRUE(sheet_.isVisible());
  }
  EXPECT_FALSE(
      qobject_cast<QCheckBox*>(testing::findByAccessibleName(&sheet_, "Archive"))->isChecked());
  // The keypad's Enter is Return; a held key's repeats press nothing.
  EXPECT_EQ(keyOn("Remove", Qt::Key_Enter, Qt::KeypadModifier), std::vector<std::string>{"Remove"});
  pressed_.clear();
  QWidget* remove = testing::findByAccessibleName(&sheet_, "Remove");
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(remove, &repeat);
  EXPECT_TRUE(pressed_.empty());
  // Last: the offscreen window system leaves no window active once a menu
  // has closed.
  EXPECT_EQ(keyOn("More actions"), std::vector<std::string>{"menu"});
  EXPECT_TRUE(sheet_.isVisible());
}

TEST_F(ReturnKeyTest, EscapeOnAButtonClosesTheSheet) {
  EXPECT_TRUE(keyOn("Remove", Qt::Key_Escape).empty());
  EXPECT_FALSE(sheet_.isVisible());
  EXPECT_EQ(sheet_.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace klovi::gui::kit
