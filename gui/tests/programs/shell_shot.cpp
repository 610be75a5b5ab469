// The application's window as klovi-app shows it, grabbed to PNGs for the
// screenshot smoke test:
//
//   klovi-gui-shell-shot DIR   writes, for the install named by
//       KLOVI_DEV_REPO, DIR/app_walkthrough.png and, with "Send Feedback…"
//       chosen, DIR/app_walkthrough_feedback.png (the window and its sheet,
//       from the screen); then the same without an install,
//       DIR/app_damaged_install.png and
//       DIR/app_damaged_install_feedback.png; exits 0, or 1 when a PNG is
//       not written.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <cstdio>

#include "klovi/gui/app/app_shell.h"
#include "klovi/gui/app/main_window.h"
#include "klovi/platform/environment.h"
#include "shot_model.h"

using namespace klovi;

namespace {

// The window and whatever stands over it, as the screen shows them.
QImage onScreen(QWidget& window, QWidget& sheet) {
  const QRect area = window.frameGeometry().united(sheet.frameGeometry());
  return window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

bool shoot(const QDir& dir, const QString& name, std::map<std::string, std::string> variables) {
  gui::shots::ShotServices services(59);
  gui::app::AppModel model(services.seams(std::move(variables)));
  gui::app::AppShell shell(model, platform::ProcessTable::system(), platform::Clock::real(), -1,
                           "");
  gui::app::MainWindow& window = shell.window();
  window.move(40, 40);
  shell.reopen();
  if (!QTest::qWaitForWindowExposed(&window)) return false;
  QTest::qWait(200);  // the window manager's first paint of the frame
  bool ok = window.grab().save(dir.filePath(name + QStringLiteral(".png")));
  window.action(QStringLiteral("Send Feedback\u2026"))->trigger();
  QDialog* sheet = window.sheet();
  if (sheet == nullptr || !QTest::qWaitForWindowExposed(sheet)) return false;
  QTest::qWait(200);
  ok = onScreen(window, *sheet).save(dir.filePath(name + QStringLiteral("_feedback.png"))) && ok;
  sheet->reject();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fputs("usage: klovi-gui-shell-shot DIR\n", stderr);
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  auto variables = platform::Environment::process().variables();
  bool ok = shoot(dir, QStringLiteral("app_walkthrough"), variables);
  variables.erase("KLOVI_DEV_REPO");
  ok = shoot(dir, QStringLiteral("app_damaged_install"), variables) && ok;
  return ok ? 0 : 1;
}
