// The application's window as klovi-app shows it, grabbed to PNGs for the
// screenshot smoke test:
//
//   klovi-gui-shell-shot DIR   writes, for the install named by
//       KLOVI_DEV_REPO, DIR/app_walkthrough.png and, with "Send Feedback…"
//       chosen, DIR/app_walkthrough_feedback.png (the window and its sheet,
//       from the screen); then the same without an install,
//       DIR/app_damaged_install.png and
//       DIR/app_damaged_install_feedback.png; then, for the install again,
//       the window at each walkthrough step (started there, as after a
//       quit on that step), DIR/walkthrough/app_<step id>.png, and the
//       models step with its cloud model setup sheet open,
//       DIR/walkthrough/app_models_cloud.png (from the screen); exits 0,
//       or 1 when a PNG is not written.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cstdio>

#include "klovi/gui/app/app_shell.h"
#include "klovi/gui/app/main_window.h"
#include "klovi/gui/walkthrough/cloud_model_setup_sheet.h"
#include "klovi/gui/walkthrough/model_gate_step_view.h"
#include "klovi/platform/environment.h"
#include "shot_model.h"
#include "shot_program.h"

using namespace klovi;

namespace {

// The window and whatever stands over it, as the screen shows them.
QImage onScreen(QWidget& window, QWidget& sheet) {
  const QRect area = window.frameGeometry().united(sheet.frameGeometry());
  return window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

// klovi-app's window over `variables`, shown where the shots expect it.
struct ShownWindow {
  explicit ShownWindow(std::map<std::string, std::string> variables)
      : model(services.seams(std::move(variables))),
        shell(model, platform::ProcessTable::system(), platform::Clock::real(), -1, "") {
    window().move(40, 40);
    shell.reopen();
    exposed = QTest::qWaitForWindowExposed(&window());
  }
  gui::app::MainWindow& window() { return shell.window(); }

  gui::shots::ShotServices services{59};
  gui::app::AppModel model;
  gui::app::AppShell shell;
  bool exposed = false;
};

bool shoot(const QDir& dir, const QString& name, std::map<std::string, std::string> variables) {
  ShownWindow shown(std::move(variables));
  if (!shown.exposed) return false;
  gui::app::MainWindow& window = shown.window();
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

// Puts the walkthrough at step `index` in the user defaults (HOME's), as a
// start after a quit on that step finds it.
bool startAt(int index, const std::map<std::string, std::string>& variables) {
  const auto home = variables.find("HOME");
  if (home == variables.end()) return false;
  const QString config = QString::fromStdString(home->second) + QStringLiteral("/.config/klovi");
  if (!QDir().mkpath(config)) return false;
  QFile defaults(config + QStringLiteral("/user-defaults.json"));
  if (!defaults.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  defaults.write(QStringLiteral("{\"wizard.currentIndex\":%1}").arg(index).toUtf8());
  return true;
}

// The models step with "Use a cloud or Ollama model" pressed.
bool shootCloudSheet(const QDir& dir, const std::map<std::string, std::string>& variables) {
  if (!startAt(3, variables)) return false;
  ShownWindow shown(variables);
  if (!shown.exposed) return false;
  gui::app::MainWindow& window = shown.window();
  gui::app::AppModel& model = shown.model;
  auto* step = window.findChild<gui::walkthrough::ModelGateStepView*>();
  if (step == nullptr || model.modelWarmup() == nullptr) return false;
  // This install has no engine, so its warm-up fails at once; the link is
  // shown while one runs.
  if (!QTest::qWaitFor([&model] { return model.modelWarmup()->terminal().has_value(); }, 30000))
    return false;
  model.modelWarmup()->markStarted();
  QPushButton* link = nullptr;
  for (QPushButton* button : step->findChildren<QPushButton*>()) {
    if (button->accessibleName() ==
        QString::fromUtf8(gui::walkthrough::ModelGateStepView::kCloudLink))
      link = button;
  }
  if (link == nullptr || !link->isVisible()) return false;
  link->click();
  QDialog* sheet = step->cloudSetup();
  if (sheet == nullptr || !QTest::qWaitForWindowExposed(sheet)) return false;
  QTest::qWait(300);  // the window manager's first paint of the sheet
  const bool ok = onScreen(window, *sheet)
                      .save(dir.filePath(QStringLiteral("walkthrough/app_models_cloud.png")));
  sheet->reject();
  return ok;
}

// The window started at walkthrough step `index`.
bool shootStep(const QDir& dir, int index, const std::map<std::string, std::string>& variables) {
  if (!startAt(index, variables)) return false;
  ShownWindow shown(variables);
  if (!shown.exposed) return false;
  gui::app::MainWindow& window = shown.window();
  QTest::qWait(300);  // the window manager's first paint, the step's first check
  const QString id = QString::fromUtf8(
      gui::app::AppModel::kStepIDs[static_cast<std::size_t>(index)].data(),
      static_cast<qsizetype>(gui::app::AppModel::kStepIDs[static_cast<std::size_t>(index)].size()));
  return dir.mkpath(QStringLiteral("walkthrough")) &&
         window.grab().save(
             dir.filePath(QStringLiteral("walkthrough/app_") + id + QStringLiteral(".png")));
}

int run(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fputs("usage: klovi-gui-shell-shot DIR\n", stderr);
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  auto variables = platform::Environment::process().variables();
  bool ok = shoot(dir, QStringLiteral("app_walkthrough"), variables);
  auto installed = variables;
  variables.erase("KLOVI_DEV_REPO");
  ok = shoot(dir, QStringLiteral("app_damaged_install"), variables) && ok;
  for (int index = 0; index <= gui::app::AppModel::kLastStepIndex; ++index)
    ok = shootStep(dir, index, installed) && ok;
  ok = shootCloudSheet(dir, installed) && ok;
  return ok ? 0 : 1;
}

const klovi::gui::shots::ShotProgram program{"klovi-gui-shell-shot", run};

}  // namespace
