// The recordings history sheet over a real home folder, for the eye:
//   klovi-history-gallery --home DIR --screenshots OUT
// reads DIR/.local/state/klovi (its usage ledger and receipts), shows the
// sheet over a main window, grabs it loaded, searched and filtered to
// OUT/history_*.png, closes it with Escape from the search field, prints
// what it saw (how many rows show their main button and "More actions"
// button whole, how many the search matched, whether Escape closed it) and
// exits 0 when every grab was written.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>
#include <algorithm>
#include <cstdio>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/history/history_store.h"
#include "klovi/app/history/kept_quick_note_audio.h"
#include "klovi/app/history/resummarize_guard.h"
#include "klovi/app/history/split_run_registry.h"
#include "klovi/gui/history/history_row_view.h"
#include "klovi/gui/history/recordings_history_sheet.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "shot_program.h"

using namespace klovi;

namespace {

bool save(QWidget* widget, const QString& dir, const char* name) {
  QTest::qWait(50);
  const bool ok = widget->grab().toImage().save(dir + "/history_" + name + ".png");
  if (!ok) std::fprintf(stderr, "could not write %s\n", name);
  return ok;
}

int run(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  const qsizetype homeAt = args.indexOf(QStringLiteral("--home"));
  const qsizetype outAt = args.indexOf(QStringLiteral("--screenshots"));
  if (homeAt < 0 || homeAt + 1 >= args.size() || outAt < 0 || outAt + 1 >= args.size()) {
    std::fprintf(stderr, "usage: klovi-history-gallery --home DIR --screenshots OUT\n");
    return 2;
  }
  const std::string home = args[homeAt + 1].toStdString();
  const QString out = args[outAt + 1];
  QDir().mkpath(out);

  platform::FileSystem& fs = platform::FileSystem::posix();
  platform::FixedEnvironment environment({{"HOME", home}, {"TMPDIR", home + "/tmp"}}, home);
  platform::OfflineHttpClient http;
  platform::SeededRandom random(1);
  platform::Services sys{fs, environment, platform::Clock::real(), http, random};
  library::RefusalLog refusals = library::RefusalLog::writingTo(stderr);
  klovi::app::UserDefaults defaults(fs, klovi::app::UserDefaults::defaultPath(home));
  klovi::app::ResummarizeGuard guard;
  klovi::app::SplitRunRegistry splits(fs);
  klovi::app::KeptQuickNoteAudio::Registry registry;
  const klovi::app::AppEnvironment env(home + "/share/klovi", home + "/.local/state/klovi", home);
  klovi::app::HistoryStore store(env, fs, environment, platform::Clock::real(), registry);
  store.activate();
  gui::kit::EventLoopClock clock;

  QWidget window;
  window.setWindowTitle("Klovi");
  window.resize(760, 600);
  window.move(0, 0);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;

  const gui::history::RecordingsHistorySheet::Stack stack{
      env, store,
      gui::history::RecordingsHistoryModel::Shared{sys, refusals, defaults, guard, splits,
                                                   home + "/tmp", nullptr}};
  gui::history::RecordingsHistorySheet sheet(&stack, nullptr, {}, {}, clock, &window);
  sheet.open();
  if (!QTest::qWaitForWindowExposed(&sheet)) return 1;
  (void)QTest::qWaitForWindowActive(&sheet);
  if (!QTest::qWaitFor([&] { return sheet.model()->hasLoaded(); }, 20000)) return 1;
  bool ok = save(&sheet, out, "sheet");
  // A control cut off by the list's edge cannot be reached: every row's
  // buttons must be drawn whole.
  int whole = 0;
  const auto rows = sheet.rowViews();
  for (gui::history::HistoryRowView* row : rows) {
    const auto buttons = row->findChildren<QToolButton*>();
    const bool all =
        !buttons.isEmpty() && std::all_of(buttons.begin(), buttons.end(), [](QWidget* b) {
          return b->isVisible() && b->visibleRegion().boundingRect() == b->rect();
        });
    if (all) ++whole;
  }
  std::printf("rows whole: %d of %d\n", whole, static_cast<int>(rows.size()));

  auto* field = sheet.findChild<QLineEdit*>();
  QTest::mouseClick(field, Qt::LeftButton);
  QTest::keyClicks(field, QStringLiteral("weekly sync"));
  ok = save(&sheet, out, "search") && ok;
  std::printf("matches: %zu\n", sheet.filtered().size());

  QTest::keyClick(field, Qt::Key_Escape);
  QTest::qWait(50);
  std::printf("closed: %d\n", sheet.isVisible() ? 0 : 1);
  QThreadPool::globalInstance()->waitForDone();
  return ok ? 0 : 1;
}

const klovi::gui::shots::ShotProgram program{"klovi-history-gallery", run};

}  // namespace
