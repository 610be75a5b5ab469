// The record controls for the eye:
//   klovi-record-gallery --dir DIR --screenshots OUT
// lays out a resource root with record-start and record-stop scripts, a
// home folder and a vault under DIR, shows a window with the rail's record
// button at the foot of a rail and the walkthrough's record bar in its
// panel, both over one record bar model, drives them through a meeting
// (starting, recording, notes ready, a failed start with its details, a
// destination that cannot be used), grabs each state to
// OUT/record_<state>.png, prints what each showed and exits 0 when every
// grab was written.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/record_bar/record_bar_model.h"
#include "klovi/gui/home/rail_record_button.h"
#include "klovi/gui/home/record_bar.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/time_zone.h"
#include "shot_program.h"

using namespace klovi;

namespace {

namespace fs = std::filesystem;

// Makes the parent folders first and replaces a file that is already there. The stream is a
// temporary, closed at the end of the statement, so a script or the model can read the whole text
// as soon as write returns.
void write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Formats a time as UTC without a zone mark: 0 gives "1970-01-01 00:00:00", 19 characters, which
// fit the buffer with their terminator. The model is given the UTC time zone to match.
std::string utc(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// The window as it is on the screen, with the details popover on top (a
// popup is a window of its own, which the window's grab() leaves out).
QImage onScreen(QWidget& window) {
  // Window id 0 stands for the whole screen, cut down here to the window's frame. What a popover
  // shows beyond that frame is not in the picture.
  const QRect frame = window.frameGeometry();
  return window.screen()
      ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
      .toImage();
}

bool save(const QImage& image, const QString& dir, const char* state) {
  const bool ok = image.save(dir + "/record_" + state + ".png");
  if (!ok) std::fprintf(stderr, "could not write %s\n", state);
  return ok;
}

// The 150 ms run the event loop, so that a change of state just made in the model has been laid
// out and painted before the grab.
QImage settledGrab(QWidget& window) {
  QTest::qWait(150);
  return window.grab().toImage();
}

// Searches the descendants of root, not root itself, for an exact accessible name. Hidden widgets
// are passed over, so a control counts as missing while its state is not on show; the result is
// then null.
QWidget* named(QWidget* root, const QString& name) {
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (w->accessibleName() == name && w->isVisible()) return w;
  }
  return nullptr;
}

// A missing name is only printed: it does not change the exit code, which speaks of the grabs
// alone.
void said(const char* state, QWidget* root, const QString& name) {
  std::printf("%s: %s%s\n", state, name.toUtf8().constData(),
              named(root, name) ? "" : " (missing)");
}

int run(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  const qsizetype dirAt = args.indexOf(QStringLiteral("--dir"));
  const qsizetype outAt = args.indexOf(QStringLiteral("--screenshots"));
  if (dirAt < 0 || dirAt + 1 >= args.size() || outAt < 0 || outAt + 1 >= args.size()) {
    std::fprintf(stderr, "usage: klovi-record-gallery --dir DIR --screenshots OUT\n");
    return 2;
  }
  const std::string dir = args[dirAt + 1].toStdString();
  const QString out = args[outAt + 1];
  QDir().mkpath(out);

  const std::string root = dir + "/share/klovi";
  const std::string home = dir + "/home";
  const std::string state = home + "/.local/state/klovi";
  const std::string vault = dir + "/vault";
  fs::create_directories(state);
  // Obsidian keeps a vault's settings in a .obsidian folder, so this one makes the bare folder
  // look like a vault.
  fs::create_directories(vault + "/.obsidian");
  const std::string destinations = home + "/.config/klovi/destinations.json";
  // The display name given here is what the idle state is checked for below ("→ Team vault").
  // Removing this file again is what brings about the last state.
  write(
      destinations,
      R"({"defaults":{"import":"vault","meeting":"vault"},"profiles":[{"config":{"vault_path":")" +
          vault +
          R"("},"connector":"obsidian","display_name":"Team vault","profile_id":"vault"}],"v":1})");
  // record-start fails while DIR/fail exists and otherwise waits for
  // DIR/release; record-stop ends the recording.
  write(root + "/bin/record-start", "#!/bin/bash\nif [ -e '" + dir +
                                        "/fail' ]; then\n  echo 'The microphone is in use by "
                                        "another app.' >&2\n  exit 1\nfi\nwhile [ ! -e '" +
                                        dir + "/release' ]; do sleep 0.02; done\n");
  // Neither script writes recording-state; run writes it itself further down and so decides which
  // elapsed time the controls show.
  write(root + "/bin/record-stop", "#!/bin/bash\nrm -f '" + state + "/recording-state'\n");
  ::chmod((root + "/bin/record-start").c_str(), 0755);
  ::chmod((root + "/bin/record-stop").c_str(), 0755);

  platform::FixedEnvironment environment({{"HOME", home}, {"PATH", "/usr/bin:/bin"}}, home);
  library::RefusalLog refusals = library::RefusalLog::writingTo(stderr);
  klovi::app::RecordBarModel model(klovi::app::AppEnvironment(root, state, home),
                                   {platform::FileSystem::posix(), environment,
                                    platform::Clock::real(), platform::TimeZone::utc(), refusals});

  QWidget window;
  window.setWindowTitle(QStringLiteral("Record controls"));
  auto* columns = new QHBoxLayout(&window);
  columns->setContentsMargins(0, 0, 0, 0);
  columns->setSpacing(0);
  auto* rail = new QFrame(&window);
  rail->setFixedWidth(200);
  rail->setAutoFillBackground(true);
  QPalette shade = rail->palette();
  // darker(106) divides the brightness by 1.06, so a grey of 240 comes out near 226. The shade
  // shows because the rail fills its own background.
  shade.setColor(QPalette::Window, shade.color(QPalette::Window).darker(106));
  rail->setPalette(shade);
  auto* railColumn = new QVBoxLayout(rail);
  railColumn->setContentsMargins(20, 16, 20, 16);
  railColumn->addWidget(new QLabel(QStringLiteral("General"), rail));
  railColumn->addWidget(new QLabel(QStringLiteral("Recordings"), rail));
  railColumn->addStretch();
  int generalSelected = 0;
  auto* button = new gui::home::RailRecordButton(
      model, [&] { ++generalSelected; }, {}, rail);
  railColumn->addWidget(button, 0, Qt::AlignHCenter);
  columns->addWidget(rail);
  auto* content = new QWidget(&window);
  auto* contentColumn = new QVBoxLayout(content);
  contentColumn->setContentsMargins(24, 24, 24, 24);
  auto* panel = new QFrame(content);
  panel->setFrameShape(QFrame::StyledPanel);
  auto* panelColumn = new QVBoxLayout(panel);
  panelColumn->setContentsMargins(0, 0, 0, 0);
  panelColumn->addWidget(new gui::home::RecordBar(model, {}, panel));
  contentColumn->addWidget(panel);
  contentColumn->addStretch();
  columns->addWidget(content, 1);
  window.resize(760, 300);
  // At the screen's corner the whole frame can be read back from the screen, which onScreen needs.
  window.move(0, 0);
  window.show();
  window.activateWindow();
  // An unexposed window ends the run, while the result of the wait for activation is ignored,
  // since a window manager may refuse it.
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  (void)QTest::qWaitForWindowActive(&window);
  const auto waitFor = [](const std::function<bool()>& ready) {
    return QTest::qWaitFor(ready, 20'000);
  };
  bool destination = false;
  model.refreshDestination([&] { destination = true; });
  if (!waitFor([&] { return destination; })) return 1;

  bool ok = save(settledGrab(window), out, "idle");
  said("idle", &window, QStringLiteral("→ Team vault"));

  // DIR/release does not exist yet, so record-start keeps looping and the starting state lasts
  // long enough to be grabbed. Writing the file afterwards lets the script end with success.
  QTest::mouseClick(named(button, QStringLiteral("Start recording")), Qt::LeftButton);
  ok = save(settledGrab(window), out, "starting") && ok;
  said("starting", &window, QStringLiteral("Starting…"));
  write(dir + "/release", "");
  if (!waitFor([&] { return !model.busy() && !button->localAction(); })) return 1;

  // The marker ties the two halves of the meeting together: it stands in recording-state and again
  // in the name and body of the run's result file.
  const std::string marker = "TRANSCRIPT_PENDING_1766000000_1";
  // The pid is this program's own, a process certain to be running. The start lies 754 s back, and
  // 754 = 12 * 60 + 34, hence the "12:34" looked for below.
  write(state + "/recording-state", "pid=" + std::to_string(::getpid()) +
                                        "\nstarted_at=" + utc(std::time(nullptr) - 754) +
                                        "\nmarker=" + marker + "\n");
  // The model is ticked by hand with the current time, right after the file it should notice has
  // been written, so the run needs no timer.
  model.tick(static_cast<double>(std::time(nullptr)));
  ok = save(settledGrab(window), out, "recording") && ok;
  said("recording", &window, QStringLiteral("12:34"));

  // The recording's state goes, and the note and its result are written, before the next tick, so
  // that tick meets a finished meeting rather than one that vanished without a result.
  fs::remove(state + "/recording-state");
  write(vault + "/Weekly sync.md", "# Weekly sync\n");
  write(
      state + "/runs/" + marker + ".json",
      R"({"marker":")" + marker + R"(","status":"ok","target":")" + vault + R"(/Weekly sync.md"})");
  model.tick(static_cast<double>(std::time(nullptr)));
  ok = save(settledGrab(window), out, "notes_ready") && ok;
  said("notes_ready", &window, QStringLiteral("Notes ready"));
  // The next click looks for "Start recording" by name, so the notes-ready state is cleared first.
  model.dismiss();

  // The script tests for this file before its waiting loop, so the second start fails at once
  // although DIR/release is still there. Its message on stderr and exit code 1 are what the
  // details have to report.
  write(dir + "/fail", "");
  QTest::mouseClick(named(button, QStringLiteral("Start recording")), Qt::LeftButton);
  if (!waitFor([&] { return button->details() != nullptr; })) return 1;
  QTest::qWait(150);
  ok = save(onScreen(window), out, "details") && ok;
  said("details", button->details(), QStringLiteral("What Klovi reported"));
  QTest::mouseClick(named(button->details(), QStringLiteral("Dismiss")), Qt::LeftButton);
  if (!waitFor([&] { return button->details() == nullptr; })) return 1;

  fs::remove(destinations);
  // Set back to false, or the wait below would pass on the first refresh's answer.
  destination = false;
  model.refreshDestination([&] { destination = true; });
  if (!waitFor([&] { return destination; })) return 1;
  ok = save(settledGrab(window), out, "check_destination") && ok;
  said("check_destination", &window, QStringLiteral("Check destination"));

  // Pool work may still use the model and the log of refusals, which are destroyed when run
  // returns.
  QThreadPool::globalInstance()->waitForDone();
  return ok ? 0 : 1;
}

const klovi::gui::shots::ShotProgram program{"klovi-record-gallery", run};

}  // namespace
