// The home window's Quick notes tab as klovi-app shows it once the
// walkthrough is done, grabbed to PNGs for its screenshot smoke test:
//
//   klovi-gui-voice-tab-shot DIR   writes DIR/voice_tab_xvfb_window.png
//       (the window on the Quick notes tab, as it opens there) and
//       DIR/voice_tab_xvfb.png (the whole tab, below the window's fold
//       too), then prints the route it read ("route: files", "route:
//       card", "route: unreadable" or "route: none"), the next capture's
//       line ("preview: ..." or "preview: none") and the accessible name of
//       each control Tab reaches from the switch, one "tab: NAME" a line,
//       then "a11y: ready", and stays up, for a screen reader to read,
//       until its standard input is readable (a line or its end). The
//       install is the one named by KLOVI_DEV_REPO. Exits 0, or 1 when a
//       PNG is not written.
#include <QApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTest>
#include <cstdio>
#include <set>

#include "klovi/gui/app/main_window.h"
#include "klovi/gui/home/home_view.h"
#include "klovi/gui/quick_notes/voice_tab.h"
#include "shot_home.h"
#include "shot_program.h"

using namespace klovi;

namespace {

int run(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fputs("usage: klovi-gui-voice-tab-shot DIR\n", stderr);
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  gui::shots::ShotHome shot(61);
  gui::home::HomeView* opened = shot.open();
  if (opened == nullptr) return 1;
  gui::home::HomeView& home = *opened;
  gui::app::AppModel& model = shot.model();
  gui::app::MainWindow& window = shot.window();
  (void)model.requestHomeTab(QVariant(QStringLiteral("quicknotes")));
  QApplication::processEvents();
  QTest::qWait(200);  // the window manager's first paint of the frame
  bool ok = gui::shots::saveShot(window, dir, "voice_tab_xvfb_window");
  gui::quick_notes::VoiceTab& tab = home.voiceTab();
  ok = gui::shots::saveShot(tab, dir, "voice_tab_xvfb") && ok;

  using Kind = app::QuickNoteRouting::Resolution::Kind;
  const char* route = "none";
  if (tab.routing()) {
    const Kind kind = tab.routing()->resolution.kind;
    route = kind == Kind::unreadable                                 ? "unreadable"
            : kind == Kind::fileFamily || kind == Kind::unconfigured ? "files"
                                                                     : "card";
  }
  std::printf("route: %s\n", route);
  std::string preview = "none";
  for (QWidget* w : tab.findChildren<QWidget*>()) {
    const QString name = w->accessibleName();
    if (w->isVisibleTo(&tab) && name.startsWith(QStringLiteral("Next capture lands in ")))
      preview = name.toStdString();
  }
  std::printf("preview: %s\n", preview.c_str());

  QWidget* first = nullptr;
  for (QWidget* w : tab.findChildren<QWidget*>())
    if (w->accessibleName() == QStringLiteral("Enable quick notes")) first = w;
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

const klovi::gui::shots::ShotProgram program{"klovi-gui-voice-tab-shot", run};

}  // namespace
