#include "klovi/gui/kit/brand.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSignalBlocker>
#include <QTest>
#include <QVBoxLayout>

#include "find_accessible.h"
#include "klovi/gui/kit/primary_button.h"
#include "klovi/gui/kit/switch_button.h"
#include "klovi/gui/kit/warning_label.h"

namespace klovi::gui::kit {
namespace {

const QColor kFallback(1, 2, 3);

TEST(BrandTest, ColourTextReadsAsAScannerReadsHex) {
  struct Case {
    const char* text;
    QColor expected;
  } cases[] = {
      {"#d4795f", QColor(212, 121, 95)},
      {"#1a1a1a", QColor(26, 26, 26)},
      {"#D4795F", QColor(212, 121, 95)},
      // Two digits, then letters beyond f: the scanner stops at 0x12.
      {"#12zzzz", QColor(0, 0, 18)},
      {"d4795f", kFallback},
      {"#d4795", kFallback},
      {"#d4795f0", kFallback},
      {"#zz795f", kFallback},
      {"", kFallback},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Brand::colorFromText(QString::fromLatin1(c.text), kFallback), c.expected) << c.text;
  }
  EXPECT_EQ(Brand::ember(), QColor(212, 121, 95));
  EXPECT_EQ(Brand::onEmber(), QColor(26, 26, 26));
}

QPalette withWindow(const QColor& window, const QColor& text) {
  QPalette p;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  return p;
}

TEST(BrandTest, WarningTextFollowsTheLabelsPalette) {
  EXPECT_EQ(Brand::warningText(withWindow(Qt::white, Qt::black)), QColor(156, 68, 0));
  EXPECT_EQ(Brand::warningText(withWindow(QColor(30, 30, 30), Qt::white)), QColor(255, 185, 114));

  WarningLabel label(QStringLiteral("Notes could not be read."));
  label.setPalette(withWindow(Qt::white, Qt::black));
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(156, 68, 0));
  // Switching to dark recolours the text already there.
  label.setPalette(withWindow(QColor(30, 30, 30), Qt::white));
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(255, 185, 114));
}

// A caption in the secondary colour dims with the section it stands in:
// enabled it is the window text at the secondary strength, disabled it
// takes the disabled rows' ink, whether it was made in the section before
// or after the section was switched off.
TEST(BrandTest, SecondaryTextDimsWithItsDisabledSection) {
  QPalette palette = withWindow(Qt::white, Qt::black);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(190, 190, 190));
  const QPalette secondary = Brand::secondaryText(palette);
  EXPECT_EQ(secondary.color(QPalette::Active, QPalette::WindowText).rgba(), qRgba(0, 0, 0, 140));
  EXPECT_EQ(secondary.color(QPalette::Inactive, QPalette::WindowText).rgba(), qRgba(0, 0, 0, 140));
  EXPECT_EQ(secondary.color(QPalette::Disabled, QPalette::WindowText), QColor(190, 190, 190));
  EXPECT_EQ(Brand::secondaryText(secondary), secondary);

  QWidget section;
  section.setPalette(palette);
  auto* row = new QLabel(QStringLiteral("Launch at login"), &section);
  auto* before = new QLabel(QStringLiteral("Made while on"), &section);
  before->setPalette(Brand::secondaryText(before->palette()));
  section.setEnabled(false);
  auto* after = new QLabel(QStringLiteral("Made while off"), &section);
  after->setPalette(Brand::secondaryText(after->palette()));
  const QColor rowInk = row->palette().color(row->foregroundRole());
  for (QLabel* caption : {before, after}) {
    SCOPED_TRACE(caption->text().toStdString());
    EXPECT_EQ(caption->palette().color(caption->foregroundRole()), rowInk);
  }
  section.setEnabled(true);
  for (QLabel* caption : {before, after}) {
    SCOPED_TRACE(caption->text().toStdString());
    EXPECT_EQ(caption->palette().color(caption->foregroundRole()).rgba(), qRgba(0, 0, 0, 140));
  }
}

TEST(SwitchButtonTest, SizesPutTheKnobTwoInsideTheTrack) {
  struct Case {
    SwitchButton::Size size;
    QSizeF track;
    double knob;
  } cases[] = {{SwitchButton::Size::Small, {30, 17}, 13},
               {SwitchButton::Size::Regular, {38, 22}, 18}};
  for (const Case& c : cases) {
    SwitchButton s(QStringLiteral("x"));
    s.setSwitchSize(c.size);
    EXPECT_EQ(s.trackSize(), c.track);
    EXPECT_EQ(s.knobDiameter(), c.knob);
    EXPECT_EQ((s.trackSize().height() - s.knobDiameter()) / 2, 2.0);
  }
}

TEST(SwitchButtonTest, AClickOnTheTitleFlipsItAndAssistiveTechnologySeesAToggle) {
  QWidget window;
  auto* s = new SwitchButton(QStringLiteral("Launch at login"), &window);
  s->resize(s->sizeHint());
  s->setReduceMotion(true);
  testing::showAndExpose(&window);
  QWidget* found = testing::findByAccessibleName(&window, QStringLiteral("Launch at login"));
  ASSERT_EQ(found, s);
  // On the title, right of the track.
  QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(s->width() - 5, s->height() / 2));
  EXPECT_TRUE(s->isChecked());
  // With reduce motion the knob is already at the trailing end.
  EXPECT_EQ(s->knobPosition(), 1.0);
  QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(5, s->height() / 2));
  EXPECT_FALSE(s->isChecked());
  EXPECT_EQ(s->knobPosition(), 0.0);
  EXPECT_TRUE(s->isCheckable());
}

TEST(SwitchButtonTest, ASwitchSetBeforeItIsShownOpensWithItsKnobInPlace) {
  QWidget window;
  auto* s = new SwitchButton(QStringLiteral("Launch at login"), &window);
  s->setChecked(true);
  testing::showAndExpose(&window);
  EXPECT_EQ(s->knobPosition(), 1.0);
  // On screen, a flip slides: the knob has not arrived yet.
  s->setChecked(false);
  EXPECT_EQ(s->knobPosition(), 1.0);
}

TEST(SwitchButtonTest, ASwitchSetWithItsSignalsBlockedStillMovesItsKnob) {
  QWidget window;
  auto* s = new SwitchButton(QStringLiteral("Launch at login"), &window);
  s->setReduceMotion(true);
  testing::showAndExpose(&window);
  {
    const QSignalBlocker hold(s);
    s->setChecked(true);
  }
  EXPECT_EQ(s->knobPosition(), 1.0);
  {
    const QSignalBlocker hold(s);
    s->setChecked(false);
  }
  EXPECT_EQ(s->knobPosition(), 0.0);
}

TEST(SwitchButtonTest, TabRingsTheTrackAClickDoesNot) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* first = new SwitchButton(QStringLiteral("First"));
  auto* second = new SwitchButton(QStringLiteral("Second"));
  column->addWidget(first);
  column->addWidget(second);
  first->setReduceMotion(true);
  testing::showAndExpose(&window);
  const QImage unfocused = second->grab().toImage();
  QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(5, first->height() / 2));
  ASSERT_TRUE(first->hasFocus());
  EXPECT_FALSE(first->showsFocusRing());
  QTest::keyClick(first, Qt::Key_Tab);
  ASSERT_TRUE(second->hasFocus());
  EXPECT_TRUE(second->showsFocusRing());
  EXPECT_NE(second->grab().toImage(), unfocused);
  EXPECT_FALSE(first->showsFocusRing());
  // Space flips the focused switch and keeps the ring.
  QTest::keyClick(second, Qt::Key_Space);
  EXPECT_TRUE(second->isChecked());
  EXPECT_TRUE(second->showsFocusRing());
}

TEST(SwitchButtonTest, AStateSetWithItsSignalsBlockedMovesTheKnobToo) {
  QWidget window;
  auto* s = new SwitchButton(QStringLiteral("Enable dictation"), &window);
  {
    // A host showing its model's value, without hearing its own change.
    const QSignalBlocker hold(s);
    s->setChecked(true);
  }
  testing::showAndExpose(&window);
  EXPECT_EQ(s->knobPosition(), 1.0);
}

// A locked switch is dimmed as a disabled one is, but its title is drawn as
// an enabled switch's, unless the row it stands in is off as well.
TEST(SwitchButtonTest, ALockedSwitchDimsItsTrackButNotItsTitle) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* rowOff = new QWidget();
  auto* inRowOff = new QVBoxLayout(rowOff);
  inRowOff->setContentsMargins(0, 0, 0, 0);
  const QString title = QStringLiteral("On this computer");
  SwitchButton* enabled = new SwitchButton(title);
  SwitchButton* locked = new SwitchButton(title);
  SwitchButton* disabled = new SwitchButton(title);
  SwitchButton* lockedInRowOff = new SwitchButton(title);
  for (SwitchButton* s : {enabled, locked, disabled}) column->addWidget(s);
  inRowOff->addWidget(lockedInRowOff);
  column->addWidget(rowOff);
  for (SwitchButton* s : {enabled, locked, disabled, lockedInRowOff}) {
    s->setReduceMotion(true);
    s->setChecked(true);
    s->setFixedSize(enabled->sizeHint());
  }
  locked->setLocked(true);
  disabled->setEnabled(false);
  lockedInRowOff->setLocked(true);
  rowOff->setEnabled(false);
  testing::showAndExpose(&window);
  EXPECT_TRUE(locked->isLocked());
  EXPECT_FALSE(locked->isEnabled());
  const auto part = [](SwitchButton* s, bool titlePart) {
    const int track = static_cast<int>(s->trackSize().width());
    const QRect area = titlePart ? QRect(track + 1, 0, s->width() - track - 1, s->height())
                                 : QRect(0, 0, track, s->height());
    return s->grab().toImage().copy(area);
  };
  EXPECT_EQ(part(locked, true), part(enabled, true));
  EXPECT_NE(part(locked, false), part(enabled, false));
  EXPECT_EQ(part(locked, false), part(disabled, false));
  EXPECT_NE(part(disabled, true), part(enabled, true));
  EXPECT_EQ(part(lockedInRowOff, true), part(disabled, true));

  locked->setLocked(false);
  EXPECT_TRUE(locked->isEnabled());
  QTest::mouseClick(locked, Qt::LeftButton, {}, QPoint(5, locked->height() / 2));
  EXPECT_FALSE(locked->isChecked());
}

TEST(SwitchButtonTest, ADisabledSwitchLetsTheClickReachWhatLiesBehind) {
  QWidget window;
  window.resize(200, 60);
  auto* behind = new PrimaryButton(QStringLiteral("Behind"), &window);
  behind->setGeometry(0, 0, 200, 60);
  int pressed = 0;
  QObject::connect(behind, &QPushButton::clicked, [&] { ++pressed; });
  auto* s = new SwitchButton(QStringLiteral("Off"), &window);
  s->setGeometry(10, 10, 120, 30);
  s->setEnabled(false);
  testing::showAndExpose(&window);
  QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(20, 25));
  EXPECT_FALSE(s->isChecked());
  EXPECT_EQ(pressed, 1);
}

TEST(PrimaryButtonTest, TheLabelIsOnEmberOnlyWhenEnabledInTheActiveWindow) {
  QWidget window;
  auto* b = new PrimaryButton(QStringLiteral("Continue"), &window);
  testing::showAndExpose(&window);
  ASSERT_TRUE(window.isActiveWindow());
  EXPECT_EQ(b->labelColour(), Brand::onEmber());
  b->setEnabled(false);
  EXPECT_NE(b->labelColour(), Brand::onEmber());
}

// What the screen shows of the button, not a fresh painting of it: its fill
// beside the label, as the window's backing store holds it.
QColor shownFill(QWidget& window, QWidget& button) {
  QCoreApplication::processEvents();
  const QPoint at = button.mapTo(&window, QPoint(8, button.height() / 2));
  const QImage shown = window.screen()->grabWindow(window.winId()).toImage();
  return shown.pixelColor(at * shown.devicePixelRatio());
}

// The window losing and winning back the keyboard repaints the button: its
// fill is paler while another window is active, and full again after. The
// keyboard is in a field, so no focus change repaints the button.
TEST(PrimaryButtonTest, ItsLookFollowsItsWindowsActivation) {
  QWidget window;
  window.resize(240, 110);
  auto* name = new QLineEdit(&window);
  name->setGeometry(20, 70, 200, 30);
  auto* b = new PrimaryButton(QStringLiteral("Continue"), &window);
  b->setGeometry(20, 20, 200, 40);
  testing::showAndExpose(&window);
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  name->setFocus();
  ASSERT_FALSE(b->hasFocus());
  const QColor active = shownFill(window, *b);

  QWidget other;
  other.resize(100, 100);
  testing::showAndExpose(&other);
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  ASSERT_FALSE(window.isActiveWindow());
  EXPECT_NE(b->labelColour(), Brand::onEmber());
  EXPECT_NE(shownFill(window, *b), active);

  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  EXPECT_EQ(b->labelColour(), Brand::onEmber());
  EXPECT_EQ(shownFill(window, *b), active);
}

// A primary button keeps the role its host gives it: in a button box a
// cancel one rejects and a destructive one neither accepts nor rejects;
// Escape anywhere in the window clicks the cancel one, and only it.
TEST(PrimaryButtonTest, APrimaryButtonKeepsItsCancelOrDestructiveRole) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* name = new QLineEdit;
  layout->addWidget(name);
  auto* box = new QDialogButtonBox;
  layout->addWidget(box);
  struct Case {
    PrimaryButton::Role role;
    const char* title;
    int accepted, rejected;
  } cases[] = {{PrimaryButton::Role::None, "Continue", 1, 0},
               {PrimaryButton::Role::Cancel, "Keep Recording", 0, 1},
               {PrimaryButton::Role::Destructive, "Delete Recording", 0, 0}};
  std::vector<PrimaryButton*> buttons;
  for (const Case& c : cases) {
    auto* b = new PrimaryButton(QString::fromLatin1(c.title));
    b->setRole(c.role);
    box->addButton(b, b->dialogRole());
    buttons.push_back(b);
  }
  int accepted = 0, rejected = 0;
  QObject::connect(box, &QDialogButtonBox::accepted, [&] { ++accepted; });
  QObject::connect(box, &QDialogButtonBox::rejected, [&] { ++rejected; });
  testing::showAndExpose(&window);
  for (size_t i = 0; i < buttons.size(); ++i) {
    SCOPED_TRACE(cases[i].title);
    accepted = rejected = 0;
    QTest::mouseClick(testing::findByAccessibleName(&window, QString::fromLatin1(cases[i].title)),
                      Qt::LeftButton);
    EXPECT_EQ(accepted, cases[i].accepted);
    EXPECT_EQ(rejected, cases[i].rejected);
  }
  std::vector<int> clicks(buttons.size(), 0);
  for (size_t i = 0; i < buttons.size(); ++i) {
    QObject::connect(buttons[i], &QPushButton::clicked, [&clicks, i] { ++clicks[i]; });
  }
  name->setFocus();
  QTest::keyClick(name, Qt::Key_Escape);
  EXPECT_EQ(clicks, (std::vector<int>{0, 1, 0}));
}

}  // namespace
}  // namespace klovi::gui::kit
