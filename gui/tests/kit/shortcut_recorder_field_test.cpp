/*
 * Plays mouse and key events into ShortcutRecorderField and watches what it offers its host, when
 * it holds the global hotkeys off and what it shows. A click arms the field and suspends the
 * hotkeys; a key then goes to the host's callback, which accepts or refuses it. An accepted key
 * leaves the field settling, with the hotkeys still off, until the confirmation ends. Fields share
 * one arming object, so arming one disarms the other. Deadlines and animations run on a manual
 * clock, so each test advances time itself and can check that nothing is left pending.
 */
#include "klovi/gui/kit/shortcut_recorder_field.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <set>

#include "find_accessible.h"
#include "klovi/gui/kit/manual_ui_clock.h"

namespace klovi::gui::kit {
namespace {

// Records who holds the hotkeys off, as the dictation hotkeys would.
class Suspension final : public platform::HotkeySuspension {
 public:
  // Owners form a set: suspending twice under one name counts once, and a single resume() releases
  // it. The hotkeys stay off until the last owner has gone.
  void suspend(const std::string& owner) override { owners.insert(owner); }
  void resume(const std::string& owner) override { owners.erase(owner); }
  bool suspended() const { return !owners.empty(); }
  std::set<std::string> owners;
};

// A settings tab with two recorder fields, a text field after them and a
// button; the host accepts or refuses as told and stores what it accepts.
class RecorderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(400, 200);
    first_ = make(QStringLiteral("Dictation hotkey"), 10);
    second_ = make(QStringLiteral("Quick note hotkey"), 50);
    next_ = new QLineEdit(&window_);
    next_->setGeometry(10, 90, 150, 24);
    button_ = new QPushButton(QStringLiteral("Other"), &window_);
    button_->setGeometry(200, 150, 100, 30);
    testing::showAndExpose(&window_);
  }

  ShortcutRecorderField* make(const QString& name, int y) {
    // The callback notes the offer before it answers, so refused offers are counted too. An empty
    // optional in offers_ is an offer to clear the shortcut, which is not the same as no offer.
    auto* f = new ShortcutRecorderField(
        {std::nullopt,
         [this](std::optional<Hotkey> h) {
           offers_.push_back(h);
           return accept_;
         },
         QStringLiteral("Record a shortcut"), QStringLiteral("Change the shortcut"), name, 150},
        suspension_, arming_, clock_, &window_);
    f->move(10, y);
    return f;
  }

  QString value(QWidget* w) {
    // Reads the value through the accessibility interface, as a screen reader would, and not
    // through the field's own getters.
    return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Value);
  }

  // The clock, suspension and arming objects stand before window_ because members are destroyed in
  // reverse order: the window deletes its fields while the objects they refer to still exist.
  ManualUiClock clock_;
  Suspension suspension_;
  ShortcutArming arming_;
  QWidget window_;
  ShortcutRecorderField* first_;
  ShortcutRecorderField* second_;
  QLineEdit* next_;
  QPushButton* button_;
  bool accept_ = true;
  std::vector<std::optional<Hotkey>> offers_;
};

TEST_F(RecorderFixture, CtrlShiftKIsOfferedAsKeyCode40WithControlAndShift) {
  QWidget* field =
      testing::findByAccessibleName(&window_, QStringLiteral("Record dictation hotkey"));
  // With no binding the accessible name is "Record" plus the field's name. Once a binding is set,
  // it becomes the name followed by the shortcut.
  ASSERT_EQ(field, first_);
  EXPECT_EQ(value(field), QStringLiteral("None"));
  QTest::mouseClick(field, Qt::LeftButton);
  ASSERT_TRUE(first_->armed());
  EXPECT_TRUE(suspension_.suspended());
  EXPECT_EQ(value(field), QStringLiteral("Recording. Press a key, or Escape to cancel"));
  QTest::keyClick(field, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_EQ(offers_.size(), 1u);
  // 0x1000 is the control bit and 0x200 the shift bit, together the 0x1200 set further down.
  EXPECT_EQ(offers_[0], (Hotkey{40, 0x1000 | 0x200}));
  EXPECT_TRUE(first_->settling());
  EXPECT_TRUE(first_->confirmed());
  // Repeats while settling are swallowed, hotkeys still held off.
  QTest::keyClick(field, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(offers_.size(), 1u);
  EXPECT_TRUE(suspension_.suspended());
  // The confirmation lasts 0.64 s from the accepted key. Only its end gives the hotkeys back.
  clock_.advance(0.64);
  EXPECT_FALSE(first_->settling());
  EXPECT_FALSE(suspension_.suspended());
  // The fixture's callback only records the offer, so the test hands the accepted shortcut to the
  // field itself.
  first_->setBinding(Hotkey{40, 0x1200});
  EXPECT_EQ(first_->accessibleName(), QStringLiteral("Dictation hotkey Ctrl+Shift+K"));
  EXPECT_EQ(value(first_), QStringLiteral("Ctrl+Shift+K"));
  EXPECT_EQ(first_->shownCaps(), (QStringList{"Ctrl", "Shift", "K"}));
}

// Keys read as this desktop names them: words, not another system's
// glyphs, and a key without a name by its code.
TEST(KeyCapsTest, ModifiersAndKeysReadInTheDesktopsWords) {
  // The caps come in a fixed order, Ctrl, Alt, Shift, Super and then the key, whatever order the
  // masks are combined in. The display text is the same caps joined with "+", so {49, all four
  // masks} reads "Ctrl+Alt+Shift+Super+Space".
  struct Case {
    Hotkey hotkey;
    QStringList caps;
    const char* display;
  } cases[] = {
      {{40, kControlMask | kShiftMask}, {"Ctrl", "Shift", "K"}, "Ctrl+Shift+K"},
      {{49, kCommandMask | kOptionMask | kControlMask | kShiftMask},
       {"Ctrl", "Alt", "Shift", "Super", "Space"},
       "Ctrl+Alt+Shift+Super+Space"},
      {{51, kCommandMask}, {"Super", "Backspace"}, "Super+Backspace"},
      {{117, kOptionMask}, {"Alt", "Delete"}, "Alt+Delete"},
      {{36, 0}, {"Return"}, "Return"},
      {{53, kControlMask}, {"Ctrl", "Esc"}, "Ctrl+Esc"},
      {{111, 0}, {"F12"}, "F12"},
      {{116, kShiftMask}, {"Shift", "Page Up"}, "Shift+Page Up"},
      {{126, kOptionMask}, {"Alt", "Up"}, "Alt+Up"},
      {{200, kCommandMask}, {"Super", "key 200"}, "Super+key 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(keyCaps(c.hotkey), c.caps);
    EXPECT_EQ(display(c.hotkey), QString::fromLatin1(c.display));
  }
}

TEST_F(RecorderFixture, AFieldWithNoShortcutShowsNoCapAndSaysSo) {
  EXPECT_TRUE(first_->shownCaps().isEmpty());
  // Caps and text take turns: an unbound field shows a prompt and no caps, a bound one its caps
  // and an empty text.
  EXPECT_EQ(first_->shownText(), QStringLiteral("Click to record"));
  QTest::mouseClick(first_, Qt::LeftButton);
  EXPECT_EQ(first_->shownText(), QStringLiteral("Press keys · Backspace clears"));
  QTest::keyClick(first_, Qt::Key_Escape);
  first_->setBinding(Hotkey{49, kControlMask | kOptionMask});
  EXPECT_EQ(first_->shownCaps(), (QStringList{"Ctrl", "Alt", "Space"}));
  EXPECT_TRUE(first_->shownText().isEmpty());
}

// The mark springs in from 40% (overshooting a little at about 0.14 s),
// stands, and fades out over 0.33 s once the confirmation ends.
TEST_F(RecorderFixture, TheConfirmationMarkSpringsInAndFadesOut) {
  QTest::mouseClick(first_, Qt::LeftButton);
  QTest::keyClick(first_, Qt::Key_K, Qt::ControlModifier);
  // No time has passed since the key, so this is the first frame: 40% of full size and fully
  // transparent.
  EXPECT_NEAR(first_->confirmationScale(), 0.4, 1e-9);
  EXPECT_NEAR(first_->confirmationOpacity(), 0.0, 1e-9);
  clock_.advance(0.1375);
  EXPECT_NEAR(first_->confirmationScale(), 1.057, 0.002);
  EXPECT_NEAR(first_->confirmationOpacity(), 1.0, 1e-9);
  // 0.1375 + 0.5025 = 0.64. By now the spring has come to rest at full size.
  clock_.advance(0.5025);  // 0.64 s: the confirmation ends, the fade begins
  EXPECT_FALSE(first_->confirmed());
  EXPECT_NEAR(first_->confirmationScale(), 1.0, 0.002);
  // Half of the 0.33 s fade. The opacity falls as the square of the time left: 0.5 * 0.5 = 0.25.
  clock_.advance(0.165);
  EXPECT_NEAR(first_->confirmationOpacity(), 0.25, 0.002);
  // 0.165 + 0.17 = 0.335 s, just past the end of the fade. The opacity is then exactly zero, and
  // no further frame may be queued.
  clock_.advance(0.17);
  EXPECT_EQ(first_->confirmationOpacity(), 0.0);
  EXPECT_EQ(clock_.pending(), 0);
}

// Arming and disarming ease the border and glow in and out over 0.12 s
// from wherever they stand; with reduce motion they change at once.
TEST_F(RecorderFixture, TheArmedLookEasesOutOverATwelfthOfASecondUnlessMotionIsReduced) {
  struct Case {
    bool reduceMotion;
    double atStart, halfway, atEnd;
  };
  // Halfway through the 0.12 s the look stands at 0.75, since the easing slows towards its end: 1
  // - 0.5 * 0.5. With reduce motion all three values are 1, as there is nothing to ease.
  for (const Case c : {Case{false, 0.0, 0.75, 1.0}, Case{true, 1.0, 1.0, 1.0}}) {
    SCOPED_TRACE(c.reduceMotion ? "reduce motion" : "motion");
    first_->setReduceMotion(c.reduceMotion);
    QTest::mouseClick(first_, Qt::LeftButton);
    ASSERT_TRUE(first_->armed());
    EXPECT_NEAR(first_->armedLook(), c.atStart, 1e-9);
    clock_.advance(0.06);
    EXPECT_NEAR(first_->armedLook(), c.halfway, 1e-9);
    clock_.advance(0.06);
    EXPECT_NEAR(first_->armedLook(), c.atEnd, 1e-9);
    QTest::keyClick(first_, Qt::Key_Escape);
    ASSERT_FALSE(first_->armed());
    clock_.advance(0.06);
    // Disarming runs the same curve downwards: 1 - 0.75 = 0.25 with motion, and 1 - 1 = 0 at once
    // without.
    EXPECT_NEAR(first_->armedLook(), 1 - c.halfway, 1e-9);
    clock_.advance(0.06);
    EXPECT_NEAR(first_->armedLook(), 0.0, 1e-9);

    // The pointer leaving and coming back: the hover look follows alike.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(first_, &leave);
    // The hover look gets its full 0.12 s to reach 0, so that the enter event below starts from a
    // known value.
    clock_.advance(0.12);
    EXPECT_NEAR(first_->hoverLook(), 0.0, 1e-9);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(first_, &enter);
    EXPECT_NEAR(first_->hoverLook(), c.atStart, 1e-9);
    clock_.advance(0.06);
    EXPECT_NEAR(first_->hoverLook(), c.halfway, 1e-9);
    clock_.advance(0.06);
    EXPECT_NEAR(first_->hoverLook(), 1.0, 1e-9);
    // A finished animation must stop asking for frames. This also leaves the clock empty for the
    // second case.
    EXPECT_EQ(clock_.pending(), 0);
  }
}

TEST_F(RecorderFixture, WithReduceMotionTheMarkComesAndGoesAtOnceAfterASecond) {
  first_->setReduceMotion(true);
  QTest::mouseClick(first_, Qt::LeftButton);
  QTest::keyClick(first_, Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(first_->confirmationScale(), 1.0);
  EXPECT_EQ(first_->confirmationOpacity(), 1.0);
  // With reduce motion the mark stands for a whole second instead of 0.64 s, then goes without a
  // fade. 0.99 s is just before that end, and the 0.01 s below reaches it.
  clock_.advance(0.99);
  EXPECT_TRUE(first_->settling());
  EXPECT_EQ(first_->confirmationOpacity(), 1.0);
  clock_.advance(0.01);
  EXPECT_FALSE(first_->settling());
  EXPECT_EQ(first_->confirmationOpacity(), 0.0);
  EXPECT_EQ(clock_.pending(), 0);
}

TEST_F(RecorderFixture, BackspaceAloneClearsWithAModifierItIsAShortcut) {
  // Backspace and Delete alone offer an empty optional, which clears the shortcut. With a modifier
  // Backspace is a key like others, here {51, 0x100}. F5 shows that a function key is accepted
  // with no modifier at all.
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::optional<Hotkey> offered;
  } cases[] = {
      {Qt::Key_Backspace, Qt::NoModifier, std::nullopt},
      {Qt::Key_Delete, Qt::NoModifier, std::nullopt},
      {Qt::Key_Backspace, Qt::MetaModifier, Hotkey{51, 0x100}},
      {Qt::Key_Space, Qt::AltModifier, Hotkey{49, 0x800}},
      {Qt::Key_F5, Qt::NoModifier, Hotkey{96, 0}},
  };
  for (const Case& c : cases) {
    offers_.clear();
    QTest::mouseClick(first_, Qt::LeftButton);
    ASSERT_TRUE(first_->armed());
    QTest::keyClick(first_, c.key, c.modifiers);
    // Clearing must still reach the host as one offer, so the count is checked before the content.
    ASSERT_EQ(offers_.size(), 1u);
    EXPECT_EQ(offers_[0], c.offered);
    // One second outlasts the 0.64 s confirmation, so the next round's click arms the field again
    // instead of falling into the settling time.
    clock_.advance(1);
  }
}

TEST_F(RecorderFixture, ARefusalShakesAndStaysArmedUntilTheDeadlineFromArming) {
  accept_ = false;
  QTest::mouseClick(first_, Qt::LeftButton);
  // The key comes 100 s after arming and is refused. The 20 s further down make 120 s since
  // arming; if a refusal restarted the deadline, the field would still be armed then.
  clock_.advance(100);
  QTest::keyClick(first_, Qt::Key_K, Qt::ControlModifier);
  EXPECT_TRUE(first_->armed());
  EXPECT_TRUE(first_->refused());
  EXPECT_EQ(first_->shakes(), 1);
  EXPECT_EQ(value(first_),
            QStringLiteral("Shortcut rejected. Press a different key, or Escape to cancel"));
  // Modifier keys alone change nothing.
  QTest::keyClick(first_, Qt::Key_Shift, Qt::ShiftModifier);
  EXPECT_EQ(offers_.size(), 1u);
  clock_.advance(20);
  EXPECT_FALSE(first_->armed());
  EXPECT_FALSE(suspension_.suspended());
}

TEST_F(RecorderFixture, ArmingASecondFieldDisarmsTheFirst) {
  QTest::mouseClick(first_, Qt::LeftButton);
  ASSERT_TRUE(first_->armed());
  QTest::mouseClick(second_, Qt::LeftButton);
  EXPECT_FALSE(first_->armed());
  EXPECT_TRUE(second_->armed());
  // Exactly one owner is left, and it is the second field: the first has resumed under its own
  // identity, and the second's suspension was not lost in the change-over.
  EXPECT_EQ(suspension_.owners, std::set<std::string>{second_->identity().toStdString()});
  // A click on the armed field disarms it once, without arming again.
  QTest::mouseClick(second_, Qt::LeftButton);
  EXPECT_FALSE(second_->armed());
  EXPECT_FALSE(suspension_.suspended());
}

TEST_F(RecorderFixture, EscapeTabAndAClickOutsideDisarm) {
  QTest::mouseClick(first_, Qt::LeftButton);
  QTest::keyClick(first_, Qt::Key_Escape);
  EXPECT_FALSE(first_->armed());
  QTest::mouseClick(first_, Qt::LeftButton);
  QTest::keyClick(first_, Qt::Key_Tab);
  EXPECT_FALSE(first_->armed());
  // Tab still moves focus on.
  EXPECT_FALSE(first_->hasFocus());
  QTest::mouseClick(first_, Qt::LeftButton);
  int clicked = 0;
  // The click that disarms the field must also reach the button it lands on, so the button's
  // clicks are counted.
  QObject::connect(button_, &QPushButton::clicked, [&] { ++clicked; });
  QTest::mouseClick(button_, Qt::LeftButton);
  EXPECT_FALSE(first_->armed());
  EXPECT_EQ(clicked, 1);
  // None of the three ways out offers anything to the host, so the stored shortcut stays as it
  // was.
  EXPECT_TRUE(offers_.empty());
  EXPECT_FALSE(suspension_.suspended());
}

TEST_F(RecorderFixture, TheWindowGoingToTheBackDisarmsAndGivesTheHotkeysBack) {
  window_.activateWindow();
  // The window has to be active first, or there would be no loss of activation for the field to
  // react to.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  QTest::mouseClick(first_, Qt::LeftButton);
  ASSERT_TRUE(first_->armed());
  ASSERT_TRUE(suspension_.suspended());
  QWidget other;
  testing::showAndExpose(&other);
  other.activateWindow();
  QApplication::setActiveWindow(&other);
  // Activation is up to the window system and arrives in real time, outside the manual clock,
  // hence a wait of up to 30 seconds that ends as soon as the window is inactive.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_.isActiveWindow(); }, 30000));
  EXPECT_FALSE(first_->armed());
  EXPECT_FALSE(suspension_.suspended());
  EXPECT_TRUE(offers_.empty());
}

TEST_F(RecorderFixture, AFieldDestroyedWhileArmedOrSettlingResumesTheHotkeys) {
  for (bool settle : {false, true}) {
    auto* field = make(QStringLiteral("Template hotkey"), 130);
    // The window is already visible, and a child added afterwards stays hidden until it is shown
    // itself.
    field->show();
    QTest::mouseClick(field, Qt::LeftButton);
    // Without this key the field is deleted while armed; with it, the offer is accepted and the
    // field is deleted while settling. The hotkeys are held off in both states.
    if (settle) QTest::keyClick(field, Qt::Key_J, Qt::ControlModifier);
    EXPECT_EQ(field->settling(), settle);
    ASSERT_TRUE(suspension_.suspended());
    delete field;
    EXPECT_FALSE(suspension_.suspended());
    // Nothing of it still watches the keys.
    next_->setFocus();
    QTest::keyClicks(next_, QStringLiteral("x"));
    // The line edit is not cleared between rounds, so the second round finds "xx". A key swallowed
    // by something the deleted field left behind would make the text shorter.
    EXPECT_EQ(next_->text(), settle ? QStringLiteral("xx") : QStringLiteral("x"));
  }
}

}  // namespace
}  // namespace klovi::gui::kit
