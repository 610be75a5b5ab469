// The heads-up display on the offscreen platform: which parts each state
// draws, the window it draws them in (a frameless tool window above the
// others that never takes the focus, near the top centre of the screen),
// the actions reaching their callbacks with the state shown at the click,
// and the window hidden for none.
#include "klovi/gui/quick_notes/quick_note_hud_presenter.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <string>
#include <vector>

#include "find_accessible.h"

namespace klovi::gui::quick_notes {
namespace {

using klovi::gui::testing::findByAccessibleName;
using State = klovi::voice::HUDViewState;
using Indicator = State::Indicator;

State recording() {
  State s;
  s.indicator = Indicator::recordDot;
  s.text = "Listening…";
  s.detail = "Press the hotkey again to finish";
  s.level = 0.42;
  return s;
}
State working() {
  State s;
  s.indicator = Indicator::spinner;
  s.text = "Transcribing…";
  return s;
}
State keptAudio() {
  State s;
  s.text = "Couldn't transcribe the quick note";
  s.detail = "The recording was kept.";
  s.isError = true;
  s.keptAudioPath = "/home/ana/.local/state/klovi/quicknote-audio/quicknote-20261216-143005.m4a";
  s.isDismissible = true;
  s.offersImport = true;
  return s;
}

bool shows(QWidget* window, const char* name) {
  QWidget* part = findByAccessibleName(window, QString::fromUtf8(name));
  return part != nullptr && part->isVisibleTo(window);
}

TEST(QuickNoteHUDPresenterTest, EachStateDrawsItsOwnParts) {
  struct Case {
    const char* name;
    State state;
    std::vector<const char*> shown;
    std::vector<const char*> hidden;
  };
  const Case cases[] = {
      {"recording",
       recording(),
       {"Recording", "Status text", "Status detail", "Input level"},
       {"Working", "Kept recording", "Import", "Close"}},
      {"working",
       working(),
       {"Working", "Status text"},
       {"Status detail", "Input level", "Kept recording", "Import", "Close"}},
      {"kept audio",
       keptAudio(),
       {"Status text", "Status detail", "Kept recording", "Import", "Close"},
       {"Recording", "Working", "Input level"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuickNoteHUDPresenter presenter;
    presenter.render(c.state);
    QWidget* window = presenter.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    for (const char* name : c.shown) EXPECT_TRUE(shows(window, name)) << name;
    for (const char* name : c.hidden) EXPECT_FALSE(shows(window, name)) << name;
    auto* text = static_cast<QLabel*>(findByAccessibleName(window, QStringLiteral("Status text")));
    EXPECT_EQ(text->text().toStdString(), c.state.text);
  }
}

TEST(QuickNoteHUDPresenterTest, TheWindowFloatsAtTheTopCentreWithoutTakingTheFocus) {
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
  EXPECT_LE(std::abs(window->geometry().center().x() - area.center().x()), 1);
  EXPECT_LT(window->geometry().top() - area.top(), area.height() / 4);
  auto* meter =
      static_cast<QProgressBar*>(findByAccessibleName(window, QStringLiteral("Input level")));
  EXPECT_EQ(meter->value(), 42);
}

TEST(QuickNoteHUDPresenterTest, TheActionsCarryTheShownStateAndNoneHidesTheWindow) {
  QuickNoteHUDPresenter presenter;
  std::vector<std::string> imported;
  int dismissed = 0;
  presenter.onImport = [&](const std::string& path) { imported.push_back(path); };
  presenter.onDismiss = [&] { ++dismissed; };
  presenter.render(keptAudio());
  QWidget* window = presenter.window();
  klovi::gui::testing::showAndExpose(window);

  // The path is drawn shortened; the whole one goes to the import.
  auto* path = static_cast<QLabel*>(findByAccessibleName(window, QStringLiteral("Kept recording")));
  EXPECT_NE(path->text().toStdString(), *keptAudio().keptAudioPath);
  EXPECT_EQ(path->toolTip().toStdString(), *keptAudio().keptAudioPath);
  QTest::mouseClick(findByAccessibleName(window, QStringLiteral("Import")), Qt::LeftButton);
  EXPECT_EQ(imported, std::vector<std::string>{*keptAudio().keptAudioPath});

  State other = keptAudio();
  other.keptAudioPath = "/tmp/quicknote-2.m4a";
  presenter.render(other);
  QTest::mouseClick(findByAccessibleName(window, QStringLiteral("Import")), Qt::LeftButton);
  EXPECT_EQ(imported.back(), "/tmp/quicknote-2.m4a");
  QTest::mouseClick(findByAccessibleName(window, QStringLiteral("Close")), Qt::LeftButton);
  EXPECT_EQ(dismissed, 1);

  presenter.render(std::nullopt);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(presenter.shown(), std::nullopt);
  // The same window comes back for the next state.
  presenter.render(working());
  EXPECT_EQ(presenter.window(), window);
  EXPECT_TRUE(window->isVisible());
}

}  // namespace
}  // namespace klovi::gui::quick_notes
