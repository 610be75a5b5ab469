// Opening the note templates section on a full store: 24 user templates,
// the most templates.json may hold (a store of more is refused whole when
// read, so no screen ever lists more), each of four sections, so every
// subtitle has its " · +1 more": the wall time from making the section to
// its first paint with the rows in it, against a plain QListWidget of the
// same 30 rows (the six built-ins and the user's, each its name and
// subtitle) made from the same model read afresh, in interleaved rounds of
// one each (bench/support, the order rotated every round). Goal: the
// section within 2 times the list.
// Offscreen, so the figure is the widgets' own work (the store read, the
// rows made, laid out and painted into the backing store), not a display
// server's.
//
//   build/ci/bench/templates_section_bench     KLOVI_BENCH_ROUNDS (15)
#include <fmt/format.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QListWidget>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench_services.h"
#include "interleaved_rounds.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/templates/destination_overrides_model.h"
#include "klovi/app/templates/templates_model.h"
#include "klovi/gui/ai/note_templates_section.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/setting_anchor.h"
#include "klovi/gui/kit/shortcut_recorder_field.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/platform/hotkey_suspension.h"
#include "klovi/templates/builtin_templates.h"
#include "klovi/templates/template_limits.h"
#include "offscreen_app.h"

namespace {

using namespace klovi;

constexpr int kTemplates = templates::TemplateLimits::maxUserTemplates;

// Written as the store's writer would.
void writeStore(const std::string& path) {
  std::string list;
  for (int i = 0; i < kTemplates; ++i) {
    list += fmt::format(
        R"({}{{"id":"user-{}","name":"Template {} for the weekly review","sections":[)"
        R"({{"heading":"Summary","required":true}},{{"heading":"Decisions","required":false}},)"
        R"({{"heading":"Action items","required":false}},{{"heading":"Risks","required":false}}],)"
        R"("style":{{"banned_phrases":[],"terminology":[],"verbosity":"standard"}}}})",
        i ? "," : "", i, i);
  }
  std::ofstream(path, std::ios::binary)
      << R"({"default_template_id":"user-7","templates":[)" << list << "],\"v\":1}\n";
}

// Ends `loop` at the first paint of the widget it watches.
class FirstPaint : public QObject {
 public:
  explicit FirstPaint(QEventLoop& loop) : loop_(loop) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !painted) {
      painted = true;
      loop_.quit();
    }
    return QObject::eventFilter(watched, event);
  }
  bool painted = false;

 private:
  QEventLoop& loop_;
};

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Shows `window`, waits for the first paint of `watched`, and answers the
// seconds since `start`.
double untilPainted(QWidget& window, QWidget& watched,
                    std::chrono::steady_clock::time_point start) {
  QEventLoop loop;
  FirstPaint first(loop);
  watched.installEventFilter(&first);
  window.show();
  if (!first.painted) loop.exec();
  const double took = seconds(start);
  watched.removeEventFilter(&first);
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  bench::OffscreenArguments qt(argc > 0 ? argv[0] : "templates_section_bench");
  QApplication app(qt.argc, qt.argv);
  const int rounds = static_cast<int>(bench::positiveSetting("KLOVI_BENCH_ROUNDS", 15));

  const std::string home = bench::scratchParent() + "/ktpl-" + std::to_string(::getpid());
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home + "/.config/klovi");
  writeStore(home + "/.config/klovi/templates.json");
  platform::Services& sys = bench::services();
  const app::AppEnvironment env("", home + "/state", home);
  const std::map<std::string, std::string> processEnv{{"HOME", home}};
  app::TemplatesModel templates(env, processEnv, sys, bench::refusals());
  app::DestinationOverridesModel overrides(templates, env, processEnv, sys, bench::refusals());
  if (templates.customTemplates().size() != static_cast<std::size_t>(kTemplates)) {
    std::fprintf(stderr, "the store holds %zu templates (%s)\n", templates.customTemplates().size(),
                 templates.loadProblem().value_or("read").c_str());
    return 1;
  }
  gui::kit::EventLoopClock clock;
  gui::kit::InfoHintPresenter hints(clock);
  gui::kit::SettingsFocusChannel focus([](int) {});
  gui::kit::ShortcutArming arming;
  platform::NoHotkeySuspension suspension;

  const auto list = [&] {
    const auto start = std::chrono::steady_clock::now();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* rows = new QListWidget(&window);
    column->addWidget(rows);
    templates.reload();
    for (const auto& builtin : templates::BuiltinTemplates::all()) {
      rows->addItem(QString::fromStdString(builtin.name) + "\n" +
                    gui::ai::NoteTemplatesSection::subtitle(builtin));
    }
    for (const auto& mine : templates.customTemplates()) {
      rows->addItem(QString::fromStdString(mine.name) + "\n" +
                    gui::ai::NoteTemplatesSection::subtitle(mine));
    }
    window.resize(712, 900);
    const double took = untilPainted(window, *rows->viewport(), start);
    return rows->count() == kTemplates + 6 ? took : -1.0;
  };
  const auto section = [&] {
    const auto start = std::chrono::steady_clock::now();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* block = new gui::ai::NoteTemplatesSection(
        gui::ai::NoteTemplatesSection::Parts{.model = templates,
                                             .overrides = overrides,
                                             .suspension = suspension,
                                             .arming = arming,
                                             .clock = clock,
                                             .hints = hints,
                                             .focus = focus},
        &window);
    column->addWidget(block);
    window.resize(712, 900);
    const double took = untilPainted(window, window, start);
    const bool whole = block->findChild<QWidget*>(QStringLiteral("templateRow.user-") +
                                                  QString::number(kTemplates - 1)) != nullptr;
    return whole ? took : -1.0;
  };
  // One of each first, outside the figures: caches, fonts, icons.
  list();
  section();
  const auto figures =
      bench::runInterleaved({{"plain QListWidget", list}, {"templates section", section}}, rounds,
                            false, bench::RoundOrder::rotated);
  std::printf("%d user templates, %d rounds (wall time, median and range)\n", kTemplates, rounds);
  std::printf("  plain QListWidget:    %s\n", figures[0].text(true).c_str());
  std::printf("  templates section:    %s\n", figures[1].text(true).c_str());
  std::printf("  ratio of the medians: %.2f   (goal: at most 2)\n",
              figures[1].median / figures[0].median);
  std::filesystem::remove_all(home);
  return 0;
}
