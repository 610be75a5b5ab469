// The application's window as klovi-app shows it, grabbed to PNGs for the
// screenshot smoke test:
//
//   klovi-gui-shell-shot DIR   writes DIR/app_walkthrough.png (the install
//       named by KLOVI_DEV_REPO) and DIR/app_damaged_install.png (no
//       install); exits 0, or 1 when a PNG is not written.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTest>
#include <cstdio>

#include "klovi/gui/app/main_window.h"
#include "klovi/platform/environment.h"
#include "shot_model.h"

using namespace klovi;

namespace {

bool shoot(const QString& path, std::map<std::string, std::string> variables) {
  gui::shots::ShotServices services(59);
  gui::app::AppModel model(services.seams(std::move(variables)));
  gui::app::MainWindow window(model);
  window.show();
  window.activateWindow();
  if (!QTest::qWaitForWindowExposed(&window)) return false;
  QTest::qWait(200);  // the window manager's first paint of the frame
  return window.grab().save(path);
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
  bool ok = shoot(dir.filePath(QStringLiteral("app_walkthrough.png")), variables);
  variables.erase("KLOVI_DEV_REPO");
  ok = shoot(dir.filePath(QStringLiteral("app_damaged_install.png")), variables) && ok;
  return ok ? 0 : 1;
}
