// The home window as klovi-app shows it once the walkthrough is done,
// grabbed to PNGs for the screenshot smoke test:
//
//   klovi-gui-home-shot DIR   writes DIR/home_general.png (as it opens,
//       the rail's import tile and record button in their places),
//       DIR/home_recordings.png (the Recordings tab, once the library, the
//       awaiting-delivery count and the awaiting notes are read),
//       DIR/home_dictation.png (the Dictation tab),
//       DIR/home_help_menu.png (the window with its Help menu open, from
//       the screen),
//       DIR/home_tour.png (the feature tour's sheet by itself, on its
//       first card; then it is closed) and DIR/home_search.png (the rail's
//       search with its results), then DIR/home_saved_fading.png and
//       DIR/home_saved.png (the "Settings saved" toast half way into its
//       fade and in full, on a clock the program moves), then
//       DIR/home_tour_turning.png and DIR/home_tour_turned.png (the tour
//       turning to its second card, half way through the turn and at
//       rest, on the same clock); the install is the one named by
//       KLOVI_DEV_REPO. Prints what the rail holds, how many notes the
//       awaiting section lists, whether "Show menu bar icon" is on, the
//       tour's cards and whether its close cleared the sheet, the toast's
//       last opacity, and whether the tour's turn half way differs from
//       the turned card, with motion and with reduced motion. Exits 0, or
//       1 when a PNG is not written.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cstdio>

#include "klovi/app/delivery/outbox_model.h"
#include "klovi/gui/app/main_window.h"
#include "klovi/gui/app/screen_parts.h"
#include "klovi/gui/history/recordings_tab.h"
#include "klovi/gui/home/home_view.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "shot_home.h"
#include "shot_program.h"

using namespace klovi;

namespace {

// The longest the program waits for a read; a guard against a hang.
constexpr int kGuardMs = 30'000;

int run(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fputs("usage: klovi-gui-home-shot DIR\n", stderr);
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  gui::shots::ShotHome shot(60);
  gui::home::HomeView* opened = shot.open();
  if (opened == nullptr) return 1;
  gui::home::HomeView& home = *opened;
  gui::app::AppModel& model = shot.model();
  gui::app::MainWindow& window = shot.window();
  QTest::qWait(200);  // the window manager's first paint of the frame
  bool ok = gui::shots::saveShot(window, dir, "home_general");

  (void)model.requestHomeTab(QVariant(QStringLiteral("recordings")));
  ok = QTest::qWaitFor(
           [&] {
             return home.recordingsTab().historyModel().hasLoaded() &&
                    model.awaitingDeliveryObservationGeneration() > 0 &&
                    home.recordingsTab().outbox().rows().size() ==
                        static_cast<std::size_t>(model.awaitingDeliveryCount());
           },
           kGuardMs) &&
       ok;
  ok = gui::shots::saveShot(window, dir, "home_recordings") && ok;

  (void)model.requestHomeTab(QVariant(QStringLiteral("dictation")));
  QApplication::processEvents();
  ok = gui::shots::saveShot(window, dir, "home_dictation") && ok;

  // The Help menu open under the menu bar, as the screen shows the two.
  QMenu* help = window.menu(QStringLiteral("Help"));
  if (help == nullptr) return 1;
  help->popup(window.mapToGlobal(QPoint(0, window.menuBar()->height())));
  if (!QTest::qWaitForWindowExposed(help)) return 1;
  QTest::qWait(150);
  const QRect area = window.frameGeometry().united(help->frameGeometry());
  ok = window.screen()
           ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
           .save(dir.filePath(QStringLiteral("home_help_menu.png"))) &&
       ok;
  std::printf("menu bar helper: %s\n",
              window.action(QStringLiteral("Show menu bar icon"))->isEnabled() ? "on" : "off");
  help->close();

  model.openTour();
  QDialog* tour = home.sheet();
  if (tour == nullptr || !QTest::qWaitForWindowExposed(tour)) return 1;
  ok = gui::shots::saveShot(*tour, dir, "home_tour") && ok;
  QWidget* close = nullptr;
  for (QWidget* w : tour->findChildren<QWidget*>())
    if (w->accessibleName() == QStringLiteral("Close")) close = w;
  if (close == nullptr) return 1;
  QTest::mouseClick(close, Qt::LeftButton);
  std::printf("tour: %zu cards, %s\n", model.tourSteps().size(),
              model.activeSheet() ? "still open" : "closed");

  QLineEdit* field = home.rail().search().field();
  QTest::mouseClick(field, Qt::LeftButton);
  QTest::keyClicks(field, QStringLiteral("notif"));
  ok = gui::shots::saveShot(window, dir, "home_search") && ok;

  window.hide();
  gui::kit::ManualUiClock fadeClock;
  gui::home::HomeView saving(gui::app::homeModels(model), fadeClock, {});
  saving.show();
  saving.activateWindow();
  if (!QTest::qWaitForWindowExposed(&saving)) return 1;
  auto settings = saving.autoSave().settings();
  settings.summarizeEnabled = !settings.summarizeEnabled;
  saving.autoSave().setSettings(settings);
  fadeClock.advance(0.1);
  ok = gui::shots::saveShot(saving, dir, "home_saved_fading") && ok;
  fadeClock.advance(0.1);
  ok = gui::shots::saveShot(saving, dir, "home_saved") && ok;
  // The tour turning to its second card over the home window, half way
  // through its turn and at rest; then the same turn with reduced motion.
  const auto turnTour = [&](gui::home::HomeView& host, const char* turning, const char* turned) {
    model.openTour();
    QDialog* sheet = host.sheet();
    if (sheet == nullptr || !QTest::qWaitForWindowExposed(sheet)) return false;
    QWidget* next = nullptr;
    for (QWidget* w : sheet->findChildren<QWidget*>())
      if (w->accessibleName() == QStringLiteral("Next")) next = w;
    if (next == nullptr) return false;
    QTest::mouseClick(next, Qt::LeftButton);
    fadeClock.advance(0.125);
    QTest::qWait(150);
    const QImage half = sheet->grab().toImage();
    fadeClock.advance(0.25);
    QTest::qWait(150);
    const QImage rest = sheet->grab().toImage();
    const bool saved =
        turning == nullptr || (half.save(dir.filePath(QString::fromLatin1(turning) + ".png")) &&
                               rest.save(dir.filePath(QString::fromLatin1(turned) + ".png")));
    std::printf("tour turn%s: %s half way\n", turning == nullptr ? " (reduced motion)" : "",
                half == rest ? "at rest" : "between");
    model.closeTour();
    return saved;
  };
  ok = turnTour(saving, "home_tour_turning", "home_tour_turned") && ok;
  saving.hide();
  gui::home::HomeView still(gui::app::homeModels(model), fadeClock, {.reduceMotion = true});
  still.show();
  still.activateWindow();
  if (!QTest::qWaitForWindowExposed(&still)) return 1;
  ok = turnTour(still, nullptr, nullptr) && ok;

  std::printf("awaiting: %d\n", model.awaitingDeliveryCount());
  std::printf("awaiting section: %zu\n", home.recordingsTab().outbox().rows().size());
  std::printf("rail: %s, %s\n", home.importTarget() != nullptr ? "import tile" : "no import tile",
              home.recordButton() != nullptr ? "record button" : "no record button");
  std::printf("toast: %.2f\n", saving.savedToastOpacity());
  return ok ? 0 : 1;
}

const klovi::gui::shots::ShotProgram program{"klovi-gui-home-shot", run};

}  // namespace
