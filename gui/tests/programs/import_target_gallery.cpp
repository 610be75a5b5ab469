// The import tile and the awaiting-delivery section in one window, for the
// eye:
//   klovi-import-gallery --root RES --home DIR --files DIR --screenshots OUT
// shows a rail column with the tile beside the section over the outbox of
// DIR/.local/state/klovi (read through RES/bin/klovi), drags the files of
// the folder DIR (sent to the window as the window system sends them)
// over the window, onto the tile and drops them there, grabs each state to
// OUT/import_*.png and OUT/awaiting_*.png, prints what it saw and exits 0
// when every grab was written.
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWindow>
#include <cstdio>
#include <memory>

#include "klovi/app/delivery/delivery_client.h"
#include "klovi/app/delivery/delivery_reroute.h"
#include "klovi/app/delivery/outbox_model.h"
#include "klovi/app/delivery/outbox_store.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/history/history_actions.h"
#include "klovi/app/imports/import_job.h"
#include "klovi/app/imports/import_queue.h"
#include "klovi/gui/home/awaiting_delivery_section.h"
#include "klovi/gui/home/import_target.h"
#include "klovi/gui/home/window_file_drag_tracker.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "shot_program.h"

using namespace klovi;

namespace {

// Keeps every import waiting: the gallery shows the tile, not the import.
class HeldRunner final : public klovi::app::ImportJobRunner {
 public:
  // Returns at once and drops the RunDone callback uncalled, so a job handed over here has no end
  // the queue could hear of, and the count printed after the drop cannot shrink through a finished
  // import.
  void run(const klovi::app::ImportJob&, std::shared_ptr<klovi::app::ImportProgress>,
           RunDone) override {}
  void recordFailure(const klovi::app::ImportJob&, std::function<void()> done) override { done(); }
  void cancel(const klovi::app::ImportJob&) override {}
};

// Waits 50 ms with the event loop running so that pending layout and paint work is done before the
// grab. A failed write is reported but not fatal: the caller goes on to the next state and folds
// the result into its exit code.
bool save(QWidget* widget, const QString& dir, const QString& name) {
  QTest::qWait(50);
  const bool ok = widget->grab().toImage().save(dir + "/" + name + ".png");
  if (!ok) std::fprintf(stderr, "could not write %s\n", qPrintable(name));
  return ok;
}

// Gives the word after the flag, or an empty string when the flag is absent or comes last. With
// "--files /a --root" the files folder is "/a" and the root is empty, which run answers with the
// usage text.
QString argument(const QStringList& args, const char* flag) {
  const qsizetype at = args.indexOf(QString::fromLatin1(flag));
  return at < 0 || at + 1 >= args.size() ? QString() : args[at + 1];
}

int run(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  const QString root = argument(args, "--root");
  const QString homeArg = argument(args, "--home");
  const QString files = argument(args, "--files");
  const QString out = argument(args, "--screenshots");
  if (root.isEmpty() || homeArg.isEmpty() || files.isEmpty() || out.isEmpty()) {
    std::fprintf(stderr,
                 "usage: klovi-import-gallery --root RES --home DIR --files DIR --screenshots "
                 "OUT\n");
    return 2;
  }
  QDir().mkpath(out);
  const std::string home = homeArg.toStdString();
  const std::string state = home + "/.local/state/klovi";

  platform::FileSystem& fs = platform::FileSystem::posix();
  // Klovi's code is given these three variables in place of the shell's, so the HOME it works with
  // is the --home folder.
  platform::FixedEnvironment environment(
      {{"HOME", home}, {"PATH", "/usr/bin:/bin"}, {"TMPDIR", home + "/tmp"}}, home);
  platform::OfflineHttpClient http;
  platform::SeededRandom random(1);
  platform::Services sys{fs, environment, platform::Clock::real(), http, random};
  library::RefusalLog refusals = library::RefusalLog::writingTo(stderr);
  klovi::app::UserDefaults defaults(fs, klovi::app::UserDefaults::defaultPath(home));
  const klovi::app::AppEnvironment env(root.toStdString(), state, home);

  HeldRunner runner;
  klovi::app::ImportQueue queue(fs, random, platform::Clock::real(), state, runner,
                                {.ownPid = ::getpid()});
  auto client = std::make_shared<klovi::app::DeliveryClient>(env.cliBin(), fs, environment,
                                                             platform::Clock::real());
  auto store = klovi::app::OutboxStore::live(env, fs, environment, platform::Clock::real(),
                                             refusals, defaults, client);
  klovi::app::NotionDrainAccess noNotion;
  noNotion.isEnabled = [] { return false; };
  auto reroute = std::make_shared<klovi::app::DeliveryReroute>(
      env, std::map<std::string, std::string>{{"HOME", home}}, sys, refusals, noNotion);
  klovi::app::OutboxModel model(
      env, *store, fs,
      {.actions = std::make_shared<klovi::app::HistoryActions>(env, sys, refusals, client),
       .reroute = [reroute](const std::string& a, const std::string& r, const std::string& f,
                            const std::string& t) { return reroute->reroute(a, r, f, t); }});
  // refresh answers through a callback, so the rows are waited for, up to 20 s, before the section
  // is built over the model.
  bool read = false;
  store->activate();
  model.refresh([&] { read = true; });
  if (!QTest::qWaitFor([&] { return read; }, 20000)) return 1;

  // Declared after the queue, the model and what they refer to: locals go in reverse order, so the
  // window deletes the tile and the section while the objects they were given still exist.
  QWidget window;
  window.setWindowTitle("Klovi");
  window.resize(900, 520);
  window.move(0, 0);
  auto* columns = new QHBoxLayout(&window);
  auto* rail = new QVBoxLayout();
  rail->addStretch(1);
  // The pointer exists before the tile is made because the callback captures it by reference and
  // reaches the tile through it.
  gui::home::RailImportTarget* tile = nullptr;
  tile = new gui::home::RailImportTarget(
      queue, fs, [&] { tile->setWindowDrag(false); }, &window);
  rail->addWidget(tile);
  columns->addLayout(rail);
  auto* page = new QVBoxLayout();
  auto* section = new gui::home::AwaitingDeliverySection(model, &window);
  page->addWidget(section);
  page->addStretch(1);
  columns->addLayout(page, 1);
  auto* tracker = new gui::home::WindowFileDragTracker(window);
  QObject::connect(tracker, &gui::home::WindowFileDragTracker::activeChanged, tile,
                   &gui::home::RailImportTarget::setWindowDrag);
  window.show();
  // windowHandle() is null until the window has been created, and the tile has its place only
  // after layout, so the events and points below depend on this wait.
  if (!QTest::qWaitForWindowExposed(&window)) return 1;

  bool ok = save(&window, out, "import_rest");
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& name : QDir(files).entryList(QDir::Files, QDir::Name)) {
    urls << QUrl::fromLocalFile(QDir(files).filePath(name));
  }
  data.setUrls(urls);
  // sendEvent delivers before it returns and takes no ownership, so the events can live on the
  // stack and the tile's state can be read on the next line. The target is the QWindow, from which
  // Qt finds the widget under the point.
  const auto send = [&](QEvent& event) { QApplication::sendEvent(window.windowHandle(), &event); };
  // 20 pixels in from the bottom right corner, (880, 500) at the size asked for above: inside the
  // window but far from the rail on the left.
  const QPoint nothing(window.width() - 20, window.height() - 20);
  const QPoint onTile = tile->mapTo(&window, tile->rect().center());
  QDragEnterEvent enter(nothing, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  send(enter);
  std::printf("armed: %d\n", tile->state() == klovi::app::ImportTargetState::armed);
  // save stands before ok so that it runs even after an earlier grab failed; the other way round,
  // && would skip it.
  ok = save(&window, out, "import_armed") && ok;
  QDragMoveEvent move(onTile, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  send(move);
  std::printf("targeted: %d\n", tile->state() == klovi::app::ImportTargetState::targeted);
  ok = save(&window, out, "import_targeted") && ok;
  QDropEvent drop(onTile, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  send(drop);
  std::printf("refused: %d\n", tile->state() == klovi::app::ImportTargetState::refused);
  std::printf("queued: %zu\n", queue.jobs().size());
  ok = save(&window, out, "import_refused") && ok;

  std::printf("rows: %zu\n", model.rows().size());
  ok = save(section, out, "awaiting_delivery") && ok;
  // Lets work still in the global pool finish while the objects it may use are alive; they go when
  // run returns.
  QThreadPool::globalInstance()->waitForDone();
  return ok ? 0 : 1;
}

const klovi::gui::shots::ShotProgram program{"klovi-import-gallery", run};

}  // namespace
