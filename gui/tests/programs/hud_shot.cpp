// The heads-up display of a capture in its states, grabbed to PNGs for the
// screenshot smoke test:
//
//   klovi-gui-hud-shot DIR   writes DIR/hud_recording.png (the dot, the
//       text, the detail and the level meter), DIR/hud_working.png (the
//       spinner) and DIR/hud_kept_audio.png (an error with its kept
//       recording, Import and the close action). Prints each window's place
//       on the screen. Exits 0, or 1 when a PNG is not written.
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <cstdio>

#include "klovi/gui/quick_notes/quick_note_hud_presenter.h"

using namespace klovi;

namespace {

bool save(gui::quick_notes::QuickNoteHUDPresenter& presenter, const QDir& dir, const char* name) {
  QWidget* window = presenter.window();
  if (window == nullptr || !QTest::qWaitForWindowExposed(window)) return false;
  QTest::qWait(150);  // the last layout pass and paint
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  std::printf("%s: %d,%d %dx%d on %dx%d\n", name, window->x(), window->y(), window->width(),
              window->height(), area.width(), area.height());
  return window->grab().save(dir.filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fputs("usage: klovi-gui-hud-shot DIR\n", stderr);
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  gui::quick_notes::QuickNoteHUDPresenter presenter;

  voice::HUDViewState recording;
  recording.indicator = voice::HUDViewState::Indicator::recordDot;
  recording.text = "Listening…";
  recording.detail = "Press the hotkey again to finish";
  recording.level = 0.6;
  presenter.render(recording);
  bool ok = save(presenter, dir, "hud_recording");

  voice::HUDViewState working;
  working.indicator = voice::HUDViewState::Indicator::spinner;
  working.text = "Transcribing…";
  presenter.render(working);
  ok = save(presenter, dir, "hud_working") && ok;

  voice::HUDViewState kept;
  kept.text = "Couldn't transcribe the quick note";
  kept.detail = "The recording was kept, so nothing is lost.";
  kept.isError = true;
  kept.keptAudioPath = "/home/ana/.local/state/klovi/quicknote-audio/quicknote-20261216-143005.m4a";
  kept.isDismissible = true;
  kept.offersImport = true;
  presenter.render(kept);
  ok = save(presenter, dir, "hud_kept_audio") && ok;
  std::fflush(stdout);
  return ok ? 0 : 1;
}
