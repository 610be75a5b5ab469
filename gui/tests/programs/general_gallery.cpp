// The feedback form and the usage card on a real X server, for the eye:
//   klovi-general-gallery --screen feedback|usage --dir DIR --screenshots OUT
// feedback: the form over a window, its run records in DIR/state/runs and
//   its mail handed to the xdg-open of DIR/bin; grabs the empty form, the
//   form with a message and diagnostics on, and the form after Send…
//   (OUT/feedback_*.png), then copies; prints "open failed: <0|1>" and
//   "copied: <first line>".
// usage: the card over the ledger DIR/state/usage.jsonl, grabbed once its
//   figures came (OUT/usage_card.png); prints "notes: <count>".
// Then prints "a11y: ready" and keeps the screen up, for a screen reader
// to read, until a line comes on standard input. Exits 0 when every grab
// was written.
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTest>
#include <cstdio>

#include "klovi/gui/general/feedback_view.h"
#include "klovi/gui/general/system_version.h"
#include "klovi/gui/general/usage_stats_card.h"
#include "klovi/gui/kit/qt_clipboard.h"
#include "klovi/gui/kit/switch_button.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/desktop_opener.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/time_zone.h"
#include "shot_program.h"

using namespace klovi;

namespace {

// Keeps the screen up until standard input has a line (or ends).
void holdForReaders() {
  std::printf("a11y: ready\n");
  std::fflush(stdout);
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, qApp, &QCoreApplication::quit);
  QCoreApplication::exec();
}

bool save(QWidget* widget, const QString& dir, const char* name) {
  QTest::qWait(100);  // the window system's first paint
  const bool ok = widget->grab().toImage().save(dir + "/" + name);
  if (!ok) std::fprintf(stderr, "could not write %s\n", name);
  return ok;
}

int feedback(const std::string& dir, const QString& out) {
  platform::FileSystem& files = platform::FileSystem::posix();
  gui::kit::QtClipboard clipboard;
  gui::kit::EventLoopClock uiClock;
  QWidget window;
  window.resize(720, 620);
  window.move(40, 40);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  auto* view = new gui::general::FeedbackView(
      gui::general::FeedbackView::Parts{
          .recipient = "help@klovi.test",
          .appVersion = "0.1.0",
          .buildID = "4f2c9a1b7d3e",
          .osVersion = gui::general::systemVersion(files),
          .stateDir = dir + "/state",
          .fs = files,
          .clock = platform::Clock::real(),
          .clipboard = clipboard,
          .openMail =
              [bin = dir + "/bin", &files](const std::string& url) {
                return platform::openWithDesktopChecked(url, bin, files).has_value();
              }},
      uiClock, &window);
  view->open();
  if (!QTest::qWaitForWindowExposed(view)) return 1;
  bool ok = save(view, out, "feedback_empty.png");
  auto* editor = view->findChild<QPlainTextEdit*>();
  QTest::keyClicks(editor, QStringLiteral("The summary of yesterday's stand-up came out empty,"));
  QTest::keyClick(editor, Qt::Key_Return);
  QTest::keyClicks(editor, QStringLiteral("though the transcript was fine."));
  view->findChild<gui::kit::SwitchButton*>()->click();
  ok = save(view, out, "feedback_filled.png") && ok;
  view->send();
  ok = save(view, out, "feedback_open_failed.png") && ok;
  std::printf("open failed: %d\n", view->openFailed() ? 1 : 0);
  view->copyToClipboard();
  const QString copied = QGuiApplication::clipboard()->text();
  std::printf("copied: %s\n", qPrintable(copied.section('\n', 0, 0)));
  holdForReaders();
  return ok ? 0 : 1;
}

int usage(const std::string& dir, const QString& out) {
  library::RefusalLog refusals = library::RefusalLog::writingTo(stderr);
  QWidget window;
  window.resize(720, 440);
  window.move(40, 40);
  auto* card = new gui::general::UsageStatsCard(
      gui::general::UsageStatsModel::Parts{
          .env = app::AppEnvironment{dir + "/repo", dir + "/state", dir + "/home"},
          .fs = platform::FileSystem::posix(),
          .system = platform::Environment::process(),
          .refusals = refusals,
          .clock = platform::Clock::real(),
          .zone = platform::TimeZone::utc(),
          .defaults = nullptr},
      &window);
  card->setGeometry(20, 20, 680, 400);
  QSignalSpy published(&card->model(), &gui::general::UsageStatsModel::changed);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  if (!QTest::qWaitFor([&] { return published.count() >= 1; }, 20000)) return 1;
  std::printf("notes: %lld\n", card->model().stats().noteCount);
  const bool ok = save(&window, out, "usage_card.png");
  holdForReaders();
  return ok ? 0 : 1;
}

int run(int argc, char** argv) {
  QApplication app(argc, argv);
  QString screen, out;
  std::string dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--screen") screen = QString::fromLocal8Bit(argv[i + 1]);
    if (flag == "--dir") dir = argv[i + 1];
    if (flag == "--screenshots") out = QString::fromLocal8Bit(argv[i + 1]);
  }
  if (dir.empty() || out.isEmpty() || !QDir().mkpath(out)) {
    std::fprintf(stderr,
                 "usage: klovi-general-gallery --screen feedback|usage --dir DIR --screenshots "
                 "OUT\n");
    return 2;
  }
  if (screen == QStringLiteral("feedback")) return feedback(dir, out);
  if (screen == QStringLiteral("usage")) return usage(dir, out);
  std::fprintf(stderr, "klovi-general-gallery: no screen %s\n", qPrintable(screen));
  return 2;
}

const klovi::gui::shots::ShotProgram program{"klovi-general-gallery", run};

}  // namespace
