// The recordings screens over a real home folder, for the eye and the ear:
//   klovi-recordings-gallery --home DIR --root RESOURCE_ROOT --screenshots OUT
//       [--suffix TEXT] [--atspi-dump SCRIPT]
// reads DIR (its settings file, usage ledger, recordings, vault and
// transcribe.log, as the smoke test wrote them) through the resource root
// RESOURCE_ROOT (the bundle's scripts and klovi-engine), shows the
// Recordings tab in a window and drives it and the three sheets its rows
// open with real key and mouse events: the tab, its retention
// confirmation, the split sheet (ready, the pointer over its timeline),
// the re-summarize sheet (filled in, its template menu open), the log
// sheet (its lines, copied) and the split sheet of a recording with
// nothing to split (DIR/single/single.m4a, outside the library). Each state is written to
// OUT/<state><suffix>.png; on each screen the keyboard walks its Tab
// order, printed as "<screen> keys: <name> | <name> | ...". With
// --atspi-dump, SCRIPT (python3) is run at each screen with the screen's
// window title and its output printed: what a screen reader finds there.
// Exits 0 when every grab was written.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>

#include "find_accessible.h"
#include "gallery_shots.h"
#include "klovi/app/delivery/delivery_client.h"
#include "klovi/app/delivery/delivery_reroute.h"
#include "klovi/app/delivery/outbox_store.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/history/history_actions.h"
#include "klovi/app/history/history_store.h"
#include "klovi/app/history/kept_quick_note_audio.h"
#include "klovi/app/history/resummarize_guard.h"
#include "klovi/app/history/split_run_registry.h"
#include "klovi/app/settings/settings_auto_save_controller.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/app/templates/templates_model.h"
#include "klovi/gui/history/recordings_tab.h"
#include "klovi/gui/history/resummarize_sheet.h"
#include "klovi/gui/history/split_sheet.h"
#include "klovi/gui/history/split_timeline.h"
#include "klovi/gui/history/transcribe_log_sheet.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/qt_clipboard.h"
#include "klovi/gui/kit/setting_anchor.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "shot_program.h"

using namespace klovi;
using gui::history::HistoryRowView;
using gui::testing::findByAccessibleName;

namespace {

// The limit for one wait, not a delay: a wait ends as soon as its condition holds.
constexpr int kGuardMs = 30000;
// The id of the recording whose menu opens the three sheets. The home folder has to hold it among
// the recent rows, or the run ends with 1.
constexpr const char* kPlanned = "TRANSCRIPT_PENDING_1765965600_77";

// Adds two ways to take a picture to the folder that names, writes and counts them. widget lets a
// widget draw itself, which leaves out popups and other windows; screen reads the display and so
// has them. It stays an aggregate, because run fills the base's folder and suffix with nested
// braces.
struct Shots : gui::shots::ShotFolder {
  void widget(QWidget& w, const char* name) {
    QTest::qWait(150);
    save(w.grab().toImage(), name);
  }
  // What the X server shows over `w`'s window (a sheet, a menu over it).
  void screen(QWidget& w, const char* name) {
    // Waits longer than widget does, as the picture depends on what has reached the display and
    // not just on what Qt has painted.
    QTest::qWait(250);
    // Two pixels are added on each side, so a frame of 400 by 200 is taken as 404 by 204. The
    // sheet's whole window is used even when w is a widget inside it.
    const QRect area = w.window()->frameGeometry().adjusted(-2, -2, 2, 2);
    saveScreen(w, area, name);
  }
};

bool waitFor(const std::function<bool()>& condition) {
  return QTest::qWaitFor(condition, kGuardMs);
}

// The name a person hears for the control the keyboard is on.
QString spoken(QWidget* w) {
  // Tries the accessible name, then a button's text, then the class name. A class name such as
  // QLineEdit in the printed walk therefore marks a stop that has no name of its own.
  if (w == nullptr) return QStringLiteral("(nothing)");
  if (!w->accessibleName().isEmpty()) return w->accessibleName();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  return QString::fromLatin1(w->metaObject()->className());
}

// Presses Tab `count` times from where the keyboard is and prints the
// stops as "<screen> keys: ...".
void walk(const char* screen, int count) {
  // The starting control is listed too, so three presses print four names.
  QStringList stops{spoken(QApplication::focusWidget())};
  for (int i = 0; i < count; ++i) {
    // The focus is read afresh for each press, because Tab has to go to the control that has the
    // keyboard now. When the focus is lost the walk stops early, with "(nothing)" as its last
    // stop.
    QWidget* at = QApplication::focusWidget();
    if (at == nullptr) break;
    QTest::keyClick(at, Qt::Key_Tab);
    stops << spoken(QApplication::focusWidget());
  }
  std::printf("%s keys: %s\n", screen, qPrintable(stops.join(QStringLiteral(" | "))));
}

// Runs the dump script for the window titled `title` while the event loop
// answers it, and prints what it found.
void dump(const QString& script, const char* screen, const QString& title) {
  if (script.isEmpty()) return;
  QProcess child;
  // The script's error output comes with its normal output, so a Python traceback shows up among
  // the printed lines.
  child.setProcessChannelMode(QProcess::MergedChannels);
  // The script asks this very process for its accessible tree. Waiting with waitForFinished would
  // block the answers and leave both sides waiting for each other; an event loop keeps answering.
  // Both signals are connected before the start, so an end that comes early or by a crash is not
  // missed.
  QEventLoop loop;
  QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
  QObject::connect(&child, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
  child.start(QStringLiteral("python3"), {script, title});
  if (!child.waitForStarted(kGuardMs)) {
    std::printf("%s atspi: could not start\n", screen);
    return;
  }
  // A quit that arrives before exec has no effect on it. If the script was already over by now,
  // entering the loop would wait for a signal that has come and gone.
  if (child.state() != QProcess::NotRunning) loop.exec();
  // The piece after the final line break is empty and is skipped along with blank lines.
  for (const QByteArray& line : child.readAll().split('\n')) {
    if (!line.isEmpty()) std::printf("%s atspi: %s\n", screen, line.constData());
  }
}

// Opens the row's "More actions" menu from the keyboard (Space on the
// button) and chooses `item` in it with Return, as a keyboard user does.
bool chooseFromMenu(HistoryRowView* row, const QString& item) {
  // Returns true when the item was found enabled and chosen, and false when the button, its menu
  // or such an item is missing. It does not wait for what the item opens; the callers do that
  // through the row's dialog().
  auto* more = qobject_cast<QToolButton*>(findByAccessibleName(row, "More actions"));
  if (more == nullptr || more->menu() == nullptr) return false;
  more->setFocus(Qt::TabFocusReason);
  bool chosen = false;
  // Owns the connection and the timer below. Both lambdas refer to locals of this function, and
  // destroying context on return cuts them off, so a later opening of the same menu cannot run
  // them.
  QObject context;
  // Once the menu is filled and shown, inside its own event loop.
  QObject::connect(more->menu(), &QMenu::aboutToShow, &context, [&] {
    // aboutToShow comes before the menu is on screen. The zero timer puts the choice off until the
    // menu's own event loop runs, when it is the active popup.
    QTimer::singleShot(0, &context, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return;
      for (QAction* action : menu->actions()) {
        // The text has to match exactly, and a disabled item does not count, as a keyboard user
        // could not choose it either.
        if (action->text() == item && action->isEnabled()) {
          menu->setActiveAction(action);
          chosen = true;
        }
      }
      // One of the two keys has to be sent in either case: an open menu would keep its event loop
      // running, and the key click below would not return.
      QTest::keyClick(menu, chosen ? Qt::Key_Return : Qt::Key_Escape);
    });
  });
  // Does not return until the menu has closed again, so chosen is settled by the next line.
  QTest::keyClick(more, Qt::Key_Space);
  return chosen;
}

int run(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  const auto value = [&](const char* flag) {
    const qsizetype at = args.indexOf(QString::fromLatin1(flag));
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();
  };
  const std::string home = value("--home").toStdString();
  const std::string root = value("--root").toStdString();
  const QString atspi = value("--atspi-dump");
  Shots shots{{value("--screenshots"), value("--suffix")}};
  // The suffix and the dump script may be absent: without a suffix the pictures have plain names,
  // and without a script dump returns at once.
  if (home.empty() || root.empty() || shots.dir.isEmpty()) {
    std::fprintf(stderr,
                 "usage: klovi-recordings-gallery --home DIR --root RESOURCE_ROOT --screenshots "
                 "OUT [--suffix TEXT] [--atspi-dump SCRIPT]\n");
    return 2;
  }
  QDir().mkpath(shots.dir);

  platform::FileSystem& fs = platform::FileSystem::posix();
  // TMPDIR points into the home folder, the same home/tmp that is handed to the recordings' shared
  // parts below, so temporary files stay with the test's data.
  platform::FixedEnvironment environment(
      {{"HOME", home}, {"TMPDIR", home + "/tmp"}, {"PATH", "/usr/bin:/bin"}}, home);
  platform::OfflineHttpClient http;
  platform::SeededRandom random(1);
  platform::Services sys{fs, environment, platform::Clock::real(), http, random};
  library::RefusalLog refusals = library::RefusalLog::writingTo(stderr);
  app::UserDefaults defaults(fs, app::UserDefaults::defaultPath(home));
  // The guard and the split registry exist once and go into the shared parts, so the tab and the
  // separately built sheet at the end work with the same ones.
  app::ResummarizeGuard guard;
  app::SplitRunRegistry splits(fs);
  app::KeptQuickNoteAudio::Registry registry;
  const app::AppEnvironment env(root, home + "/.local/state/klovi", home);
  app::HistoryStore store(env, fs, environment, platform::Clock::real(), registry);
  store.activate();
  auto outboxStore =
      app::OutboxStore::live(env, fs, environment, platform::Clock::real(), refusals, defaults);
  app::TemplatesModel templates(env, {{"HOME", home}}, sys, refusals);
  app::SettingsModel settingsModel(sys, refusals);
  app::SettingsAutoSaveController autoSave(settingsModel, app::SettingsScheduler::mainQueue(),
                                           app::SettingsAutoSaveController::Options{});
  // The settings are read from the same path that is handed on with them, the home folder's own
  // settings file.
  autoSave.configure(settingsModel.load(env.configEnvPath), env.configEnvPath);
  gui::kit::EventLoopClock clock;
  gui::kit::InfoHintPresenter hints(clock);
  gui::kit::SettingsFocusChannel channel([](int) {});

  const gui::history::RecordingsHistoryModel::Shared shared{sys,    refusals,      defaults, guard,
                                                            splits, home + "/tmp", nullptr};
  gui::history::HistoryRowHost rows;
  // The three openers print what they were asked to open instead of starting a browser or file
  // manager, so no foreign window gets in front of the grabs. Those that return a result report
  // success.
  rows.openUrl = [](const QUrl& url) {
    std::printf("opened: %s\n", qPrintable(url.toString()));
    return true;
  };
  rows.showInFileManager = [](const std::string& path) {
    std::printf("shown in the file manager: %s\n", path.c_str());
  };
  rows.openFile = [](const std::string& url) {
    std::printf("opened: %s\n", url.c_str());
    return true;
  };
  rows.clipboard = &gui::kit::QtClipboard::application();
  rows.clock = &clock;
  rows.templates = &templates;

  app::NotionDrainAccess noNotion;
  // The rerouting is told that Notion is off, so it has no account to reach.
  noNotion.isEnabled = [] { return false; };
  auto reroute = std::make_shared<app::DeliveryReroute>(
      env, std::map<std::string, std::string>{{"HOME", home}}, sys, refusals, noNotion);

  // Comes after the stores, settings and clock in this function, so it is destroyed before them;
  // its widgets hold references to these.
  QWidget window;
  window.setWindowTitle(QStringLiteral("Recordings"));
  window.move(0, 0);
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(24, 20, 24, 24);
  auto* tab = new gui::history::RecordingsTab(
      gui::history::RecordingsTab::Stack{
          .env = env,
          .history = store,
          .shared = shared,
          .activity = nullptr,
          .notesRetry = {},
          .makeOutbox =
              [&] {
                // The outer lambda refers to run's locals, so the tab may call it only while run
                // is active. The reroute callback copies its shared pointer instead and can live
                // as long as the model it goes into.
                auto client = std::make_shared<app::DeliveryClient>(env.cliBin(), fs, environment,
                                                                    platform::Clock::real());
                app::OutboxModel::Collaborators with;
                with.actions = std::make_shared<app::HistoryActions>(env, sys, refusals, client);
                with.reroute = [reroute](const std::string& a, const std::string& r,
                                         const std::string& f, const std::string& t) {
                  return reroute->reroute(a, r, f, t);
                };
                return std::make_unique<app::OutboxModel>(env, *outboxStore, fs, std::move(with));
              }},
      gui::history::RecordingsTab::Host{.settings = autoSave,
                                        .channel = channel,
                                        .hints = hints,
                                        .clock = clock,
                                        .rows = rows,
                                        .openHistory = [] { std::printf("history opened\n"); },
                                        .reduceMotion = true},
      &window);
  tab->setFixedWidth(620);
  column->addWidget(tab);
  column->addStretch(1);
  window.show();
  window.activateWindow();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  // Not fatal, but worth a line in the output: without an active window Qt reports no focus
  // widget, and the keyboard walks below would print "(nothing)".
  if (!QTest::qWaitForWindowActive(&window)) std::fprintf(stderr, "the window is not active\n");
  // Exactly five rows are waited for; a home folder that yields more or fewer ends the run once
  // the limit has passed.
  if (!waitFor([&] { return tab->rowViews().size() == 5; })) {
    std::fprintf(stderr, "the recent rows did not come\n");
    return 1;
  }
  std::printf("rows: %zu, rules: %d\n", tab->rowViews().size(), tab->ruleCount());
  shots.widget(window, "tab");
  dump(atspi, "tab", window.windowTitle());
  // The focus is set by hand so that the walk starts from a known control.
  findByAccessibleName(tab, QStringLiteral("See all recordings\u2026"))
      ->setFocus(Qt::TabFocusReason);
  walk("tab", 22);

  // The retention lowered so that kept recordings would go.
  auto* retention = qobject_cast<QLineEdit*>(findByAccessibleName(tab, "Keep audio for (days)"));
  retention->setFocus(Qt::TabFocusReason);
  // Selecting the old number first makes the typed 7 replace it; typed after a 30 it would read
  // 307.
  retention->selectAll();
  QTest::keyClicks(retention, QStringLiteral("7"));
  // Leaving the field is what ends the edit. The confirmation is asked for on the next line
  // without a wait, so the tab has to open it during this key press and without blocking.
  QTest::keyClick(retention, Qt::Key_Tab);
  QMessageBox* box = tab->retentionConfirmation();
  if (box == nullptr || !QTest::qWaitForWindowExposed(box)) {
    std::fprintf(stderr, "no retention confirmation\n");
    return 1;
  }
  (void)waitFor([&] {
    // The keyboard may still be on the main window when the box first shows. Return is sent to the
    // focused control below, so the focus has to be inside the box by then.
    return QApplication::focusWidget() != nullptr && box->isAncestorOf(QApplication::focusWidget());
  });
  std::printf("confirmation: %s / %s\n", qPrintable(box->text()),
              qPrintable(box->informativeText()));
  std::printf("confirmation focus: %s\n", qPrintable(spoken(QApplication::focusWidget())));
  shots.screen(*box, "tab_retention_confirm");
  dump(atspi, "confirmation", box->windowTitle());
  // Answers with the button the box itself gave the focus to, not with one picked here. The number
  // printed afterwards shows what that answer did to the field.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  (void)waitFor([&] { return tab->retentionConfirmation() == nullptr; });
  std::printf("retention kept: %s\n", qPrintable(retention->text()));

  // The row is kept as a plain pointer and used for all three sheets, so the tab must not replace
  // its rows in the meantime.
  HistoryRowView* planned = nullptr;
  for (HistoryRowView* row : tab->rowViews()) {
    if (row->entry().id() == kPlanned) planned = row;
  }
  if (planned == nullptr) {
    std::fprintf(stderr, "the planned recording is not among the recent rows\n");
    return 1;
  }

  // The split sheet.
  if (!chooseFromMenu(planned, QStringLiteral("Split\u2026"))) {
    std::fprintf(stderr, "no Split in the row's menu\n");
    return 1;
  }
  (void)waitFor([&] { return planned->dialog() != nullptr; });
  auto* split = dynamic_cast<gui::history::SplitSheet*>(planned->dialog());
  // The editor can be null at first and then has phases of its own, so both are tested on each
  // turn of the wait. A dialog of another kind gives a null cast and ends the run without waiting.
  if (split == nullptr || !waitFor([&] {
        return split->editor() != nullptr &&
               split->editor()->phase() == app::SplitEditorModel::Phase::ready;
      })) {
    std::fprintf(stderr, "the split sheet did not get ready\n");
    return 1;
  }
  (void)QTest::qWaitForWindowActive(split);
  std::printf("split: %s\n", qPrintable(split->splitButton()->text()));
  shots.widget(*split, "split_ready");
  dump(atspi, "split", split->windowTitle());
  split->archiveBox()->setFocus(Qt::TabFocusReason);
  walk("split footer", 3);
  gui::history::SplitTimeline* timeline = split->timeline();
  // The pixel is worked out from the plan's duration and the timeline's present width, so the
  // pointer lands on the same moment, 97 on the timeline's scale, whatever width the sheet has.
  const int x = static_cast<int>(
      gui::history::SplitTimelineGeometry::x(97, timeline->plan().duration(), timeline->width()));
  QTest::mouseMove(timeline, QPoint(x, 35));
  (void)waitFor([&] { return timeline->bubble()->isVisible(); });
  std::printf("hover: %s | %s\n", qPrintable(timeline->bubble()->before()),
              qPrintable(timeline->bubble()->after()));
  shots.widget(*split, "split_hover");
  // The row's dialog() has to be null again before the next sheet is opened, or the wait for that
  // one would be met by this one.
  QTest::keyClick(split, Qt::Key_Escape);
  (void)waitFor([&] { return planned->dialog() == nullptr; });
  (void)QTest::qWaitForWindowActive(&window);
  std::printf("split closed, keyboard on: %s\n", qPrintable(spoken(QApplication::focusWidget())));

  // The re-summarize sheet.
  if (!chooseFromMenu(planned, QStringLiteral("Re-summarize\u2026"))) {
    std::fprintf(stderr, "no Re-summarize in the row's menu\n");
    return 1;
  }
  (void)waitFor([&] { return planned->dialog() != nullptr; });
  auto* resummarize = dynamic_cast<gui::history::ResummarizeSheet*>(planned->dialog());
  // Keys are typed into this sheet next, so here, unlike with the split sheet, a window that does
  // not become active ends the run.
  if (resummarize == nullptr || !QTest::qWaitForWindowActive(resummarize)) {
    std::fprintf(stderr, "no re-summarize sheet\n");
    return 1;
  }
  (void)waitFor([&] { return resummarize->instructions()->hasFocus(); });
  QTest::keyClicks(resummarize->instructions(), QStringLiteral("Keep the dates"));
  // findText gives -1 when no template has this name, and index -1 leaves the menu with no choice,
  // which the picture would then show.
  resummarize->templateMenu()->setCurrentIndex(
      resummarize->templateMenu()->findText(QStringLiteral("Meeting minutes")));
  shots.widget(*resummarize, "resummarize");
  dump(atspi, "resummarize", resummarize->windowTitle());
  resummarize->instructions()->setFocus(Qt::TabFocusReason);
  walk("resummarize", 3);
  // The open list is a window of its own, so it is taken from the screen. It is hidden before
  // Escape is sent, so that the key concerns the sheet and not the list.
  resummarize->templateMenu()->showPopup();
  shots.screen(*resummarize, "resummarize_menu");
  resummarize->templateMenu()->hidePopup();
  // A button that is not held down does not use Escape, so the key passes up to the sheet and
  // closes it.
  QTest::keyClick(resummarize->cancelButton(), Qt::Key_Escape);
  (void)waitFor([&] { return planned->dialog() == nullptr; });
  // Prints 1 for a closed sheet and 0 for one still open after the wait; a 0 does not by itself
  // change the exit code.
  std::printf("resummarize closed: %d\n", planned->dialog() == nullptr ? 1 : 0);

  // The log sheet.
  if (!chooseFromMenu(planned, QStringLiteral("Open log"))) {
    std::fprintf(stderr, "no Open log in the row's menu\n");
    return 1;
  }
  (void)waitFor([&] { return planned->dialog() != nullptr; });
  auto* log = dynamic_cast<gui::history::TranscribeLogSheet*>(planned->dialog());
  // The excerpt is empty until the log has been read; the sheet itself is there before that.
  if (log == nullptr || !waitFor([&] { return log->excerpt().has_value(); })) {
    std::fprintf(stderr, "no log sheet\n");
    return 1;
  }
  (void)QTest::qWaitForWindowActive(log);
  std::printf("log lines: %zu\n", log->excerpt()->lines.size());
  shots.widget(*log, "log");
  dump(atspi, "log", log->windowTitle());
  log->linesView()->setFocus(Qt::TabFocusReason);
  walk("log", 3);
  // A real click on the copy button, followed by a second picture of the same sheet for comparison
  // with the first.
  QTest::mouseClick(log->copyButton(), Qt::LeftButton);
  shots.widget(*log, "log_copied");
  QTest::keyClick(log->closeButton(), Qt::Key_Escape);
  (void)waitFor([&] { return planned->dialog() == nullptr; });
  (void)QTest::qWaitForWindowActive(&window);
  std::printf("log closed: %d, keyboard on: %s\n", planned->dialog() == nullptr ? 1 : 0,
              qPrintable(spoken(QApplication::focusWidget())));

  // The split sheet of a recording with one stretch of talk.
  {
    // This recording has no row to open the sheet from, so the model and the sheet are built by
    // hand. The sheet is declared after the model and goes first at the end of the block; that
    // also takes it off the window's children before the window could delete it.
    gui::history::RecordingsHistoryModel history(env, store, nullptr, {}, shared);
    const std::string audio = home + "/single/single.m4a";
    const std::string vault = home + "/vault";
    gui::history::SplitSheet nothing(
        app::HistoryEntry(library::RecordingRow{.id = "single"}),
        app::SplitTarget(audio, audio + ".transcript.json",
                         app::SplitDestination::vault(vault + "/Single.md", vault + "/_archive"),
                         "single", 1765965600.0, true),
        QStringLiteral("Single"), vault, history, clock, &window);
    // open returns at once, where exec would hold the run here until someone closed the sheet.
    nothing.open();
    if (!waitFor([&] {
          return nothing.editor() != nullptr &&
                 nothing.editor()->phase() == app::SplitEditorModel::Phase::nothingToSplit;
        })) {
      std::fprintf(stderr, "the split sheet did not find nothing to split\n");
      return 1;
    }
    (void)QTest::qWaitForWindowActive(&nothing);
    shots.widget(nothing, "split_nothing");
    QTest::keyClick(&nothing, Qt::Key_Escape);
  }

  std::printf("saved: %d\n", shots.saved);
  // The tab goes before the wait for the pool, so it cannot hand in new work while the old work
  // finishes. The row and field pointers taken from it above are dangling from here on.
  delete tab;
  QThreadPool::globalInstance()->waitForDone();
  // Reports the grabs alone: a wait that ran out with its result ignored shows in the printed
  // lines, not here.
  return shots.ok ? 0 : 1;
}

const klovi::gui::shots::ShotProgram program{"klovi-recordings-gallery", run};

}  // namespace
