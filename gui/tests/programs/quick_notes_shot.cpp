// The Quick notes window over a home of its own, in its states, grabbed
// to PNGs for the screenshot smoke test:
//
//   klovi-gui-quick-notes-shot DIR KLOVI   keeps four notes (one whose
//       month-file line a person edited) in the quick-note store under
//       $HOME through the application's deliverer, quick notes going to a
//       Markdown folder ($HOME/notes) through the delivery program KLOVI,
//       opens the window and writes DIR/quick_notes_xvfb_window.png (the
//       first note), DIR/quick_notes_xvfb_missing_text.png (the edited one),
//       DIR/quick_notes_xvfb_sent.png (the first note sent with Ctrl+Enter)
//       and DIR/quick_notes_xvfb_delete.png (the window with the delete
//       confirmation over it). Prints "window: WxH" and each
//       PNG's name, then "a11y: ready", and keeps answering the
//       accessibility bus until a line arrives on standard input. Exits 0,
//       or 1 when a state is not reached or a PNG is not written.
//
// The wall clock reads 2027-01-04 10:00 UTC for the application.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QSocketNotifier>
#include <QTest>
#include <cstdio>
#include <fstream>
#include <memory>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/gui/kit/qt_clipboard.h"
#include "klovi/gui/quick_notes/quick_notes_window.h"
#include "klovi/platform/calendar.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/clock_wrapper.h"
#include "klovi/platform/desktop_opener.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/random.h"
#include "klovi/voice/quick_notes/quick_notes_inbox_chain.h"
#include "shot_program.h"

using namespace klovi;

namespace {

class HeldWallClock final : public platform::ClockWrapper {
 public:
  HeldWallClock() : platform::ClockWrapper(platform::Clock::real()) {}
  std::chrono::system_clock::time_point now() override { return at(2027, 1, 4, 10, 0); }
  static platform::Instant at(int y, int mo, int d, int h, int mi) {
    return platform::instantFromComponents({y, mo, d, h, mi, 0}, platform::TimeZone::utc()).value();
  }
};

void write(const std::string& path, const std::string& text) {
  QDir().mkpath(QString::fromStdString(path.substr(0, path.rfind('/'))));
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The window as it is drawn, with `over` (a dialog it opened) drawn on top
// where it lies on the screen.
bool save(QWidget* window, const QDir& dir, const char* name, QWidget* over = nullptr) {
  QTest::qWait(150);  // the last layout pass and paint
  QPixmap shot = window->grab();
  if (over != nullptr) {
    QPainter p(&shot);
    p.drawPixmap(over->geometry().topLeft() - window->geometry().topLeft(), over->grab());
  }
  std::printf("%s\n", name);
  return shot.save(dir.filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
}

int run(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: klovi-gui-quick-notes-shot DIR KLOVI\n");
    return 2;
  }
  const QDir shots(QString::fromLocal8Bit(argv[1]));
  const std::string cli = argv[2];
  platform::Environment& system = platform::Environment::process();
  const std::string home = system.get("HOME").value_or("");
  if (home.empty()) return 1;
  HeldWallClock wall;
  platform::OfflineHttpClient http;
  platform::Services sys{platform::FileSystem::posix(), system, wall, http,
                         platform::Random::secure()};
  auto refusals = library::RefusalLog::writingTo(stderr);
  app::UserDefaults defaults(sys.fs, app::UserDefaults::defaultPath(home));
  const app::AppEnvironment env("", home + "/state", home);
  write(env.configEnvPath, "KLOVI_QUICKNOTE_MODE=app\nKLOVI_NOTES_DIR=\"" + home + "/notes\"\n");
  write(home + "/.config/klovi/destinations.json",
        R"({"v":1,"profiles":[{"profile_id":"notes","connector":"markdown_folder",)"
        R"("config":{"folder_path":")" +
            home + R"(/notes"}}],"defaults":{"quick-note":"notes"}})");
  QDir().mkpath(QString::fromStdString(home + "/notes"));

  voice::QuickNotesInboxChain::Params params;
  params.configEnvPath = env.configEnvPath;
  params.cliBin = cli;
  params.stateDir = env.stateDir;
  params.home = home;
  params.rootDir = voice::QuickNoteStore::defaultRootDir(home);
  params.defaults = &defaults;
  voice::QuickNotesInboxChain chain(std::move(params), sys, refusals);
  const auto keep = [&](const std::string& text, platform::Instant at) {
    const auto kept = chain.deliverer().deliver(text, at);
    return kept ? kept->place : std::string();
  };
  keep("Ask Dana whether the venue holds forty people, and book the shuttle once she answers",
       HeldWallClock::at(2027, 1, 4, 9, 15));
  const std::string month = keep("call the printer people", HeldWallClock::at(2027, 1, 4, 8, 5));
  keep("plan the offsite", HeldWallClock::at(2027, 1, 3, 17, 30));
  keep("an older thought", HeldWallClock::at(2026, 12, 28, 12, 0));
  std::string edited = read(month);
  const auto line = edited.find("- 08:05 call the printer people");
  if (line == std::string::npos) return 1;
  edited.replace(line, 31, "- 08:05 call the printers");
  write(month, edited);

  gui::kit::EventLoopClock clock;
  gui::quick_notes::QuickNotesWindowController::Parts parts{
      .sys = sys, .refusals = refusals, .defaults = defaults};
  parts.store = &chain.store();
  parts.promoter = &chain.deliverer();
  parts.openLink = [&sys](const std::string& url) {
    return platform::openWithDesktop(url, "/usr/bin:/bin", sys.fs,
                                     platform::ProcessTable::system());
  };
  parts.clipboard = &gui::kit::QtClipboard::application();
  parts.clock = &clock;
  gui::quick_notes::QuickNotesWindowController controller(std::move(parts));
  controller.show(env);
  QWidget* window = controller.window();
  if (window == nullptr || !QTest::qWaitForWindowExposed(window)) return 1;
  auto& view = controller.window()->view();
  auto& model = view.model();
  if (!QTest::qWaitFor([&] { return model.loaded() && model.selectedID(); }, 60'000)) return 1;
  std::printf("window: %dx%d\n", window->width(), window->height());
  if (!save(window, shots, "quick_notes_xvfb_window")) return 1;

  const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : window, key, modifiers);
  };
  press(Qt::Key_Down);
  if (!save(window, shots, "quick_notes_xvfb_missing_text")) return 1;
  press(Qt::Key_Up);
  press(Qt::Key_Return, Qt::ControlModifier);
  if (!QTest::qWaitFor(
          [&] {
            const auto item = model.selectedItem();
            return model.promotingIDs().empty() && item && model.isSent(*item) &&
                   model.fileOpen(*item).has_value();
          },
          60'000))
    return 1;
  if (!save(window, shots, "quick_notes_xvfb_sent")) return 1;
  press(Qt::Key_Backspace, Qt::ControlModifier);
  QMessageBox* box = view.deleteConfirmation();
  if (box == nullptr || !QTest::qWaitForWindowExposed(box)) return 1;
  if (!save(window, shots, "quick_notes_xvfb_delete", box)) return 1;
  box->reject();

  std::printf("a11y: ready\n");
  std::fflush(stdout);
  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, &QApplication::quit);
  QApplication::exec();
  return 0;
}

const klovi::gui::shots::ShotProgram program{"klovi-gui-quick-notes-shot", run};

}  // namespace
