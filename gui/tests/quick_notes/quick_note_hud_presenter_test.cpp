// The heads-up display on the offscreen platform: which parts each state
// draws, the window it draws them in (a frameless tool window above the
// others that never takes the focus, in the top-right corner of the
// available area, 16 in), the kept recording's row (Copy to the clipboard,
// "Copied" for as long as the row shows that path, Import with the shown
// path), the two ways to dismiss a notice, the level bar's fill, the
// detail cut at four lines, and a presenter that, once dismantled, shows
// nothing again.
#include "klovi/gui/quick_notes/quick_note_hud_presenter.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <string>
#include <vector>

#include "find_accessible.h"
#include "klovi/gui/quick_notes/quick_note_hud_view.h"

namespace klovi::gui::quick_notes {
namespace {

using klovi::gui::testing::findByAccessibleName;
using State = klovi::voice::HUDViewState;
using Indicator = State::Indicator;

// Sets neither detail nor path, so a test of this state also checks that the rows for those fields
// stay hidden.
State recording() {
  State s;
  s.indicator = Indicator::recordDot;
  s.text = "0:07";
  s.level = 0.42;
  return s;
}
State working() {
  State s;
  s.indicator = Indicator::spinner;
  s.text = "Downloading speech model\u2026";
  s.detail = "First run downloads the speech model \u2014 this can take a few minutes.";
  return s;
}
// The indicator keeps its default, and the parts table expects neither "Recording" nor "Working"
// for this state. Tests call this again to get the expected path, so it has to return the same
// values on each call.
State keptAudio() {
  State s;
  s.text = "Quick note not transcribed \u2014 audio kept";
  s.detail = "The recording was kept.";
  s.isError = true;
  s.keptAudioPath = "/home/ana/.local/state/klovi/quicknote-audio/quicknote-20261216-143005.m4a";
  s.isDismissible = true;
  s.offersImport = true;
  return s;
}

// A part that was never built and a part that is hidden both count as not shown. Because
// isVisibleTo asks relative to the window, the answer doesn't depend on the window itself being on
// screen. A misspelt name also yields false, so a name in a hidden list proves something only if
// another case shows it.
bool shows(QWidget* window, const char* name) {
  QWidget* part = findByAccessibleName(window, QString::fromUtf8(name));
  return part != nullptr && part->isVisibleTo(window);
}

// A missing part records a failure but doesn't stop the test, and the null pointer still goes back
// to the caller. A caller that must not go on with null needs its own ASSERT.
QWidget* part(QWidget* window, const char* name) {
  QWidget* found = findByAccessibleName(window, QString::fromUtf8(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

TEST(QuickNoteHUDPresenterTest, EachStateDrawsItsOwnParts) {
  struct Case {
    const char* name;
    State state;
    // Dismiss and Import need both a flag in the state and a callback on the presenter; this
    // switches the callback half.
    bool withCallbacks;
    std::vector<const char*> shown;
    std::vector<const char*> hidden;
  };
  // Differs from keptAudio() in this one flag, and the case runs with callbacks set, so a missing
  // Import button can only come from the flag.
  State noImport = keptAudio();
  noImport.offersImport = false;
  const Case cases[] = {
      {"recording",
       recording(),
       true,
       {"Recording", "Status text", "Input level"},
       {"Working", "Status detail", "Kept recording", "Copy", "Import", "Dismiss notice"}},
      {"working",
       working(),
       true,
       {"Working", "Status text", "Status detail"},
       {"Recording", "Input level", "Kept recording", "Import", "Dismiss notice"}},
      {"kept audio",
       keptAudio(),
       true,
       {"Status text", "Status detail", "Kept recording", "Copy", "Import", "Dismiss notice"},
       {"Recording", "Working", "Input level"}},
      {"kept audio without the import offer",
       noImport,
       true,
       {"Kept recording", "Copy", "Dismiss notice"},
       {"Import"}},
      {"a dismissible state with nobody to dismiss it",
       keptAudio(),
       false,
       {"Kept recording", "Copy"},
       {"Dismiss notice", "Import"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new presenter for each case, so no part left over from the previous state can satisfy or
    // spoil a check.
    QuickNoteHUDPresenter presenter;
    if (c.withCallbacks) {
      // Both callbacks are set before render. The last case leaves them empty and expects no
      // Dismiss or Import button, although its state has isDismissible and offersImport set.
      presenter.onDismiss = [] {};
      presenter.onImport = [](const std::string&) {};
    }
    presenter.render(c.state);
    QWidget* window = presenter.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    for (const char* name : c.shown) EXPECT_TRUE(shows(window, name)) << name;
    for (const char* name : c.hidden) EXPECT_FALSE(shows(window, name)) << name;
    // The accessible name is the fixed "Status text", so the words a screen reader should speak
    // have to be in the description as well as in the label.
    auto* text = static_cast<QLabel*>(part(window, "Status text"));
    EXPECT_EQ(text->text().toStdString(), c.state.text);
    EXPECT_EQ(text->accessibleDescription().toStdString(), c.state.text);
    EXPECT_GE(window->width(), QuickNoteHUDView::kMinWidth);
    EXPECT_LE(window->width(), QuickNoteHUDView::kMaxWidth);
  }
}

TEST(QuickNoteHUDPresenterTest, TheWindowSitsInTheTopRightCornerWithoutTakingTheFocus) {
  QuickNoteHUDPresenter presenter;
  presenter.render(recording());
  QWidget* window = presenter.window();
  ASSERT_NE(window, nullptr);
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_EQ(window->windowType(), Qt::Tool);
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // QRect::right() is left + width - 1, and using it on both sides cancels the off-by-one. With an
  // area 800 wide starting at 0, area.right() is 799 and the window ends at 783, leaving 784 to
  // 799 free, which is 16 pixels.
  EXPECT_EQ(window->geometry().right(), area.right() - 16);
  EXPECT_EQ(window->geometry().top(), area.top() + 16);

  // Dragged away, it comes back at the next state, and after a state that
  // is the same as the one shown.
  window->move(area.topLeft() + QPoint(40, 300));
  State later = recording();
  later.text = "0:08";
  presenter.render(later);
  EXPECT_EQ(window->geometry().top(), area.top() + 16);
  window->move(area.topLeft() + QPoint(40, 300));
  // Renders the very state already shown, so skipping an unchanged state before placing the window
  // would fail here.
  presenter.render(later);
  EXPECT_EQ(window->geometry().right(), area.right() - 16);
}

TEST(QuickNoteHUDPresenterTest, CopyPutsThePathOnTheClipboardAndReadsCopiedForThatPath) {
  QuickNoteHUDPresenter presenter;
  std::vector<std::string> imported;
  presenter.onImport = [&](const std::string& path) { imported.push_back(path); };
  presenter.onDismiss = [] {};
  presenter.render(keptAudio());
  QWidget* window = presenter.window();
  klovi::gui::testing::showAndExpose(window);

  // The path is drawn on one line, shortened in the middle; the whole one
  // goes to the tooltip, the clipboard and the import.
  auto* path = static_cast<QLabel*>(part(window, "Kept recording"));
  EXPECT_FALSE(path->wordWrap());
  EXPECT_TRUE(path->text().contains(QStringLiteral("\u2026"))) << path->text().toStdString();
  EXPECT_EQ(path->toolTip().toStdString(), *keptAudio().keptAudioPath);
  // Puts different text on the clipboard first, so the match below can only come from the click.
  QGuiApplication::clipboard()->setText(QStringLiteral("what the user copied before"));
  QTest::mouseClick(part(window, "Copy"), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), *keptAudio().keptAudioPath);
  EXPECT_TRUE(shows(window, "Copied"));
  EXPECT_FALSE(shows(window, "Copy"));

  // The same path again keeps "Copied"; another path starts the row over.
  State tick = keptAudio();
  // Changes the detail but not the path, so the state differs while the row must keep its
  // "Copied". Resetting the row whenever the state changes would fail here.
  tick.detail = "Klovi couldn't import the file below.";
  presenter.render(tick);
  EXPECT_TRUE(shows(window, "Copied"));
  QTest::mouseClick(part(window, "Import"), Qt::LeftButton);
  // Compares the whole list: one click gives one call, carrying the full path and not the
  // shortened text of the label.
  EXPECT_EQ(imported, std::vector<std::string>{*keptAudio().keptAudioPath});
  State other = keptAudio();
  other.keptAudioPath = "/tmp/quicknote-2.m4a";
  presenter.render(other);
  EXPECT_TRUE(shows(window, "Copy"));
  // The callback was set once, before the first render, yet it must receive the path of the state
  // shown now.
  QTest::mouseClick(part(window, "Import"), Qt::LeftButton);
  EXPECT_EQ(imported.back(), "/tmp/quicknote-2.m4a");
}

TEST(QuickNoteHUDPresenterTest, TheDismissButtonAndTheMessageAreaEachEndTheNotice) {
  QuickNoteHUDPresenter presenter;
  int dismissed = 0;
  // Only counts and renders no new state, so the test can go on using the same window and expect
  // 1, 2 and then 3.
  presenter.onDismiss = [&] { ++dismissed; };
  presenter.render(keptAudio());
  QWidget* window = presenter.window();
  klovi::gui::testing::showAndExpose(window);

  auto* dismiss = part(window, "Dismiss notice");
  EXPECT_EQ(dismiss->toolTip(), QStringLiteral("Dismiss notice"));
  QTest::mouseClick(dismiss, Qt::LeftButton);
  EXPECT_EQ(dismissed, 1);

  // The message area is one button named by what it says.
  QWidget* area = part(window, keptAudio().text.c_str());
  ASSERT_NE(area, nullptr);
  QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(area);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->role(), QAccessible::Button);
  EXPECT_EQ(reader->text(QAccessible::Description), QStringLiteral("Dismisses this notice"));
  QTest::mouseClick(area, Qt::LeftButton);
  EXPECT_EQ(dismissed, 2);
  // The press action is how assistive technology activates a button. It sends no mouse event, so
  // it needs its own route to onDismiss.
  reader->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(dismissed, 3);

  // Not dismissible: the area is no button and a click does nothing.
  presenter.render(working());
  // The pointer was found under the previous message's text, so the area widget has to survive a
  // render and change its role in place. The interface is queried afresh for the new state.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(area)->role(), QAccessible::Grouping);
  QTest::mouseClick(area, Qt::LeftButton);
  EXPECT_EQ(dismissed, 3);
}

TEST(QuickNoteHUDPresenterTest, TheLevelBarKeepsASliverAndTheDetailStopsAtFourLines) {
  QuickNoteHUDPresenter presenter;
  State quiet = recording();
  quiet.level = 0.0;
  presenter.render(quiet);
  auto* bar = static_cast<LevelBar*>(part(presenter.window(), "Input level"));
  EXPECT_EQ(bar->size(), QSize(44, 5));
  // In proportion, level 0 would fill 0 × 44 = 0; the bar keeps at least 2. At level 1 the fill is
  // the full 44.
  EXPECT_DOUBLE_EQ(bar->fillWidth(), 2.0);
  State loud = recording();
  loud.level = 1.0;
  presenter.render(loud);
  // Reads through the pointer found before the second render, so the bar must be updated in place,
  // not rebuilt.
  EXPECT_DOUBLE_EQ(bar->fillWidth(), 44.0);
  EXPECT_EQ(bar->accessibleDescription(), QStringLiteral("100 %"));

  State wordy = working();
  std::string detail;
  // The sentence is 39 characters with its space, so this makes 1560 characters, meant to be far
  // more than four lines hold.
  for (int i = 0; i < 40; ++i) detail += "The speech model is still downloading. ";
  wordy.detail = detail;
  presenter.render(wordy);
  auto* shown = static_cast<QLabel*>(part(presenter.window(), "Status detail"));
  EXPECT_TRUE(shown->text().endsWith(QStringLiteral("\u2026"))) << shown->text().toStdString();
  const int lineHeight = QFontMetrics(shown->font()).lineSpacing();
  // The 2 pixels allow for rounding; a fifth line would add a whole line spacing and still fail.
  EXPECT_LE(shown->heightForWidth(shown->width()), 4 * lineHeight + 2);
  // Only the drawn text is cut; the description keeps the whole detail for screen readers.
  EXPECT_EQ(shown->accessibleDescription().toStdString(), detail);
  EXPECT_EQ(presenter.window()->width(), QuickNoteHUDView::kMaxWidth);
}

TEST(QuickNoteHUDPresenterTest, AFailureThatGrewTheWindowLeavesNoHeightToTheNextCapture) {
  State starting;
  starting.indicator = Indicator::spinner;
  starting.text = "Starting\u2026";
  QuickNoteHUDPresenter fresh;
  // The reference size comes from a presenter that has shown nothing else, so no earlier state can
  // have influenced it.
  fresh.render(starting);
  const QSize small = fresh.window()->size();

  QuickNoteHUDPresenter presenter;
  State failed = keptAudio();
  std::string detail;
  for (int i = 0; i < 30; ++i) detail += "Transcription failed after the recorder stopped. ";
  failed.detail = detail;
  presenter.render(failed);
  const QSize grown = presenter.window()->size();
  EXPECT_GT(grown.height(), small.height());
  EXPECT_LE(grown.width(), QuickNoteHUDView::kMaxWidth);
  // The same presenter now goes from the tall failure to the short state. The whole size is
  // compared, so leftover width would fail as well as leftover height.
  presenter.render(starting);
  EXPECT_EQ(presenter.window()->size(), small) << "the failure's height stayed";
}

TEST(QuickNoteHUDPresenterTest, ADismantledPresenterShowsNothingAgain) {
  QuickNoteHUDPresenter presenter;
  // The window is made on demand: rendering no state before any other must not create one.
  presenter.render(std::nullopt);
  EXPECT_EQ(presenter.window(), nullptr) << "no state, no window";
  presenter.render(recording());
  QWidget* first = presenter.window();
  presenter.render(std::nullopt);
  // Having no state hides the window but keeps it, which is why this pointer can still be used and
  // is compared again below.
  EXPECT_FALSE(first->isVisible());
  presenter.render(working());
  EXPECT_EQ(presenter.window(), first) << "one window for the presenter's life";
  // Set just before dismantling, so that finding it empty afterwards shows dismantle() cleared it.
  presenter.onDismiss = [] {};
  presenter.dismantle();
  EXPECT_EQ(presenter.window(), nullptr);
  EXPECT_FALSE(static_cast<bool>(presenter.onDismiss));
  // Uses a state that would normally open a window, so the null below comes from the dismantling
  // and not from having nothing to show.
  presenter.render(keptAudio());
  EXPECT_EQ(presenter.window(), nullptr);
  EXPECT_TRUE(presenter.dismantled());
}

}  // namespace
}  // namespace klovi::gui::quick_notes
