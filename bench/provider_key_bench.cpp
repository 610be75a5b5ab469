// A key typed into the Providers tab's OpenAI API key field, timed from the
// key press to the window painted again, against a bare QLineEdit in
// password mode alone in a window of its own, in interleaved rounds on the
// offscreen platform. Goal: within 1.5x of the bare field.
//
// The tab runs over a real settings file in a scratch home folder, on the
// window's auto-save with the real main-queue scheduler and clock, its
// OpenAI row open: a keystroke there edits the shared settings value (the
// file is written after the debounce), brings the row's chip and check row
// in line and repaints what changed. The model lists' klovi-engine is
// /bin/false, so that opening the row reaches no network. Each round types
// one letter into each field, in turns; past 40 characters both fields are
// emptied between rounds, untimed.
// Knobs: KLOVI_BENCH_ROUNDS (default 201).
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_services.h"
#include "interleaved_rounds.h"
#include "klovi/app/settings/settings_auto_save_controller.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/app/settings/settings_scheduler.h"
#include "klovi/gui/ai/providers_tab.h"
#include "klovi/gui/ai/providers_tab_model.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/settings_metrics.h"
#include "klovi/gui/kit/ui_clock.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLongest = 40;

// Counts the paints a widget receives.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

QLineEdit* fieldNamed(QWidget& root, const QString& name) {
  for (auto* field : root.findChildren<QLineEdit*>()) {
    if (field->accessibleName() == name) return field;
  }
  return nullptr;
}

// Every event the keystroke left behind handled, so that what it made dirty
// is painted.
void settle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// One letter typed into `field`, timed until the field was painted again;
// negative when no paint came.
double typeOne(QLineEdit* field, PaintCounter& counter, char letter) {
  if (field->text().size() >= kLongest) {
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
  }
  // The window's activation and the focus handled first, untimed.
  settle();
  const int before = counter.paints;
  const auto start = Clock::now();
  QTest::keyClick(field, letter);
  settle();
  const auto end = Clock::now();
  if (counter.paints == before) return -1;
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rounds = static_cast<int>(klovi::bench::positiveSetting("KLOVI_BENCH_ROUNDS", 201));

  const std::string dir =
      klovi::bench::scratchParent() + "/klovi-provider-key-" + std::to_string(::getpid());
  fs::remove_all(dir);
  const std::string envPath = dir + "/home/.config/klovi/env";
  fs::create_directories(dir + "/home/.config/klovi");
  fs::create_directories(dir + "/state");
  std::ofstream(envPath) << "OLLAMA_ENDPOINT=http://127.0.0.1:9\n";

  klovi::platform::Services& sys = klovi::bench::services();
  klovi::app::SettingsModel settingsModel(sys, klovi::bench::refusals());
  klovi::app::SettingsAutoSaveController autoSave(settingsModel,
                                                  klovi::app::SettingsScheduler::mainQueue(), {});
  autoSave.configure(settingsModel.load(envPath), envPath);
  klovi::gui::kit::EventLoopClock clock;
  klovi::gui::kit::InfoHintPresenter hints(clock);
  klovi::gui::kit::SettingsFocusChannel focus([](int) {});
  int status = 0;
  {
    klovi::gui::ai::ProvidersTabModel model(
        klovi::gui::ai::ProvidersTabModel::Params{.settings = &autoSave,
                                                  .sys = &sys,
                                                  .refusals = &klovi::bench::refusals(),
                                                  .stateDir = dir + "/state",
                                                  .engineBin = "/bin/false",
                                                  .diagnostics = [](const std::string&) {}});
    QWidget window;
    window.setFixedWidth(klovi::gui::kit::SettingsMetrics::contentColumnWidth());
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(24, 20, 24, 24);
    auto* tab = new klovi::gui::ai::ProvidersTab(
        klovi::gui::ai::ProvidersTab::Parts{model, clock, hints, focus, true}, &window);
    layout->addWidget(tab);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    model.toggleOpen("openai");
    settle();
    QLineEdit* key = fieldNamed(window, QStringLiteral("OpenAI API key"));

    // The bare field, as wide as the tab's, alone in its window.
    QWidget bareWindow;
    auto* bareLayout = new QVBoxLayout(&bareWindow);
    auto* bare = new QLineEdit(&bareWindow);
    bare->setEchoMode(QLineEdit::Password);
    bareLayout->addWidget(bare);
    bareWindow.show();
    (void)QTest::qWaitForWindowExposed(&bareWindow);

    if (key == nullptr || key->echoMode() != QLineEdit::Password) {
      std::fprintf(stderr, "the OpenAI row showed no masked key field\n");
      status = 1;
    } else {
      bare->setFixedWidth(key->width());
      PaintCounter keyPaints;
      PaintCounter barePaints;
      key->installEventFilter(&keyPaints);
      bare->installEventFilter(&barePaints);
      int typed = 0;
      const auto letter = [&typed] { return static_cast<char>('a' + (typed++ / 2) % 26); };
      const std::vector<klovi::bench::TimedCommand> commands = {
          {"Providers tab key field",
           [&] {
             window.activateWindow();
             key->setFocus(Qt::OtherFocusReason);
             return typeOne(key, keyPaints, letter());
           }},
          {"bare QLineEdit, password",
           [&] {
             bareWindow.activateWindow();
             bare->setFocus(Qt::OtherFocusReason);
             return typeOne(bare, barePaints, letter());
           }},
      };
      // One untimed round: first-use costs (fonts, style caches).
      for (int i = 0; i < 3; ++i) {
        for (const auto& command : commands) command.run();
      }
      const auto figures =
          klovi::bench::runInterleaved(commands, rounds, false, klovi::bench::RoundOrder::rotated);
      std::printf("a key typed into a masked field, %d interleaved rounds:\n", rounds);
      for (std::size_t i = 0; i < commands.size(); ++i) {
        std::printf("  %-28s %.3f ms (%.3f-%.3f), %d rounds\n", commands[i].label.c_str(),
                    figures[i].median * 1e3, figures[i].low * 1e3, figures[i].high * 1e3,
                    figures[i].rounds);
      }
      const double ratio = figures[1].median > 0 ? figures[0].median / figures[1].median : 0;
      std::printf("  the tab's field: %.2fx the bare field (goal: at most 1.5x)\n", ratio);
      autoSave.flushPendingSave();
      const bool saved = settingsModel.load(envPath).openaiAPIKey == key->text().toStdString();
      std::printf("  settings file holds the typed key: %s\n", saved ? "yes" : "no");
      if (!saved || figures[0].rounds == 0 || figures[1].rounds == 0) status = 1;
    }
  }
  fs::remove_all(dir);
  return status;
}
