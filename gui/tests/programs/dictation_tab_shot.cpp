// The home window's Dictation tab as klovi-app shows it once the
// walkthrough is done, grabbed to PNGs for its smoke test:
//
//   klovi-gui-dictation-tab-shot DIR   writes DIR/dictation_tab_xvfb.png (the
//       window on the Dictation tab), prints the accessible name of each
//       control Tab reaches from the dictation switch, one "tab: NAME" a
//       line, then "a11y: ready", and stays up, for a screen reader to read,
//       until its standard input is readable (a line or its end). The
//       install is the one named by KLOVI_DEV_REPO. Exits 0, or 1 when the
//       PNG is not written.
#include <QApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTest>
#include <cstdio>
#include <set>

#include "klovi/gui/app/main_window.h"
#include "klovi/gui/home/home_view.h"
#include "shot_home.h"
#include "shot_program.h"

using namespace klovi;

namespace {

int run(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fputs("usage: klovi-gui-dictation-tab-shot DIR\n", stderr);
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  gui::shots::ShotHome shot(67);
  gui::home::HomeView* home = shot.open();
  if (home == nullptr) return 1;
  (void)shot.model().requestHomeTab(QVariant(QStringLiteral("dictation")));
  QApplication::processEvents();
  QTest::qWait(200);  // the window manager's first paint of the frame
  const bool ok = gui::shots::saveShot(shot.window(), dir, "dictation_tab_xvfb");

  QWidget& tab = home->page(gui::home::HomeTab::dictation);
  QWidget* first = nullptr;
  for (QWidget* w : tab.findChildren<QWidget*>())
    if (w->accessibleName() == QStringLiteral("Enable dictation")) first = w;
  if (first == nullptr) return 1;
  first->setFocus(Qt::TabFocusReason);
  std::set<QWidget*> seen;
  for (QWidget* focused = QApplication::focusWidget();
       focused != nullptr && tab.isAncestorOf(focused) && seen.insert(focused).second;
       focused = QApplication::focusWidget()) {
    std::printf("tab: %s\n", focused->accessibleName().toUtf8().constData());
    QTest::keyClick(focused, Qt::Key_Tab);
  }
  if (!ok) return 1;
  std::printf("a11y: ready\n");
  std::fflush(stdout);
  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &application, &QApplication::quit);
  QApplication::exec();
  return 0;
}

const klovi::gui::shots::ShotProgram program{"klovi-gui-dictation-tab-shot", run};

}  // namespace
