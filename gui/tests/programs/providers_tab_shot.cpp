// The home window's Providers tab as klovi-app shows it once the
// walkthrough is done, for a screen reader to read under its smoke test:
//
//   klovi-gui-providers-tab-shot DIR   writes DIR/providers_tab_xvfb.png (the
//       window on the Providers tab), prints "a11y: ready" and then answers
//       its standard input line by line: "move PROVIDER up" (or "down")
//       gives that provider's switch the focus as Tab does and presses
//       Alt+Up (Alt+Down), printing "moved: " and the switch's accessible
//       description once it has changed (or after 10 s, when the key moved
//       nothing); at "done" or the input's end it quits. The install is
//       the one named by KLOVI_DEV_REPO. Exits 0, or 1 when the PNG is not
//       written.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTest>
#include <cstdio>

#include "klovi/gui/app/main_window.h"
#include "klovi/gui/home/home_view.h"
#include "shot_home.h"
#include "shot_program.h"

using namespace klovi;

namespace {

// The visible control of `root` named `name`, or null.
QWidget* named(QWidget& root, const QString& name) {
  for (QWidget* w : root.findChildren<QWidget*>()) {
    if (w->accessibleName() == name && w->isVisibleTo(&root)) return w;
  }
  return nullptr;
}

int run(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fputs("usage: klovi-gui-providers-tab-shot DIR\n", stderr);
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  gui::shots::ShotHome shot(71);
  gui::home::HomeView* home = shot.open();
  if (home == nullptr) return 1;
  (void)shot.model().requestHomeTab(QVariant(QStringLiteral("providers")));
  QApplication::processEvents();
  QTest::qWait(200);  // the window manager's first paint of the frame
  if (!gui::shots::saveShot(shot.window(), dir, "providers_tab_xvfb")) return 1;
  std::printf("a11y: ready\n");
  std::fflush(stdout);

  QWidget& tab = home->page(gui::home::HomeTab::providers);
  QFile input;
  if (!input.open(stdin, QIODevice::ReadOnly)) return 1;
  QSocketNotifier readable(0, QSocketNotifier::Read);
  QObject::connect(&readable, &QSocketNotifier::activated, &application, [&] {
    const QStringList words = QString::fromUtf8(input.readLine()).simplified().split(' ');
    if (words.size() != 3 || words[0] != QStringLiteral("move")) {
      QApplication::quit();
      return;
    }
    QWidget* control = named(tab, words[1]);
    if (control == nullptr) {
      std::printf("moved: no %s\n", qPrintable(words[1]));
    } else {
      control->setFocus(Qt::TabFocusReason);
      const QString before = control->accessibleDescription();
      QTest::keyClick(control, words[2] == QStringLiteral("up") ? Qt::Key_Up : Qt::Key_Down,
                      Qt::AltModifier);
      // A screen reader that listens for keys has the key sent on to the
      // window only once it has seen it; a guard, not a measure.
      (void)QTest::qWaitFor([&] { return control->accessibleDescription() != before; }, 10'000);
      std::printf("moved: %s\n", qPrintable(control->accessibleDescription()));
    }
    std::fflush(stdout);
  });
  QApplication::exec();
  return 0;
}

const klovi::gui::shots::ShotProgram program{"klovi-gui-providers-tab-shot", run};

}  // namespace
