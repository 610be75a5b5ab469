// The heads-up display of a capture in its states, grabbed to PNGs for the
// screenshot smoke test:
//
//   klovi-gui-hud-shot DIR   writes DIR/hud_recording.png (the dot, the
//       elapsed time and the level bar), DIR/hud_working.png (the spinner
//       with a detail), DIR/hud_kept_audio.png (an error with its kept
//       recording, Copy, Import and the dismiss button) and
//       DIR/hud_copied.png (the same once Copy was pressed). Prints each
//       window's place on the screen and whether it asks to be on every
//       desktop ("name: x,y wxh sticky=0|1"). Exits 0, or 1 when a PNG is not
//       written.
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <cstdio>

#include "klovi/gui/quick_notes/quick_note_hud_presenter.h"
#include "shot_program.h"
// Last: Xlib's macros spoil the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace klovi;

namespace {

// Whether the window's _NET_WM_STATE holds _NET_WM_STATE_STICKY.
int sticky(QWidget* window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return 0;
  Display* dpy = x11->display();
  XSync(dpy, False);
  const Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
  const Atom stickyAtom = XInternAtom(dpy, "_NET_WM_STATE_STICKY", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int found = 0;
  if (XGetWindowProperty(dpy, window->winId(), state, 0, 64, False, XA_ATOM, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) found |= atoms[i] == stickyAtom ? 1 : 0;
    XFree(data);
  }
  return found;
}

bool save(gui::quick_notes::QuickNoteHUDPresenter& presenter, const QDir& dir, const char* name) {
  QWidget* window = presenter.window();
  if (window == nullptr || !QTest::qWaitForWindowExposed(window)) return false;
  QTest::qWait(150);  // the last layout pass and paint
  std::printf("%s: %d,%d %dx%d sticky=%d\n", name, window->x(), window->y(), window->width(),
              window->height(), sticky(window));
  return window->grab().save(dir.filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
}

QWidget* named(QWidget* root, const QString& name) {
  for (QWidget* child : root->findChildren<QWidget*>()) {
    if (child->accessibleName() == name) return child;
  }
  return nullptr;
}

int run(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fputs("usage: klovi-gui-hud-shot DIR\n", stderr);
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  gui::quick_notes::QuickNoteHUDPresenter presenter;
  presenter.onDismiss = [] {};
  presenter.onImport = [](const std::string&) {};

  voice::HUDViewState recording;
  recording.indicator = voice::HUDViewState::Indicator::recordDot;
  recording.text = "0:07";
  recording.level = 0.6;
  presenter.render(recording);
  bool ok = save(presenter, dir, "hud_recording");

  voice::HUDViewState working;
  working.indicator = voice::HUDViewState::Indicator::spinner;
  working.text = "Downloading speech model\u2026";
  working.detail = "First run downloads the speech model \u2014 this can take a few minutes.";
  presenter.render(working);
  ok = save(presenter, dir, "hud_working") && ok;

  voice::HUDViewState kept;
  kept.text = "Quick note not transcribed \u2014 audio kept";
  kept.detail = "Transcription failed: the speech model couldn't be loaded.";
  kept.isError = true;
  kept.keptAudioPath = "/home/ana/.local/state/klovi/tmp/klovi-quicknote-8F2C/quicknote.m4a";
  kept.isDismissible = true;
  kept.offersImport = true;
  presenter.render(kept);
  ok = save(presenter, dir, "hud_kept_audio") && ok;

  QWidget* copy = named(presenter.window(), QStringLiteral("Copy"));
  if (copy == nullptr) return 1;
  QTest::mouseClick(copy, Qt::LeftButton);
  ok = save(presenter, dir, "hud_copied") && ok;
  std::fflush(stdout);
  return ok ? 0 : 1;
}

const klovi::gui::shots::ShotProgram program{"klovi-gui-hud-shot", run};

}  // namespace
