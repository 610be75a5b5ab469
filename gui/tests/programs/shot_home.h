// What the home window's screenshot programs share: a real AppModel over
// ShotServices (the install is the one KLOVI_DEV_REPO names in the process
// environment) and the application's MainWindow over it, shown and
// activated as klovi-app shows it once the walkthrough is done; and the
// grab of a widget to a PNG once it has been laid out and painted.
#pragma once

#include <QDir>
#include <QString>
#include <QTest>
#include <QWidget>
#include <cstdint>

#include "klovi/gui/app/app_model.h"
#include "klovi/gui/app/main_window.h"
#include "klovi/gui/home/home_view.h"
#include "klovi/platform/environment.h"
#include "shot_model.h"

namespace klovi::gui::shots {

class ShotHome {
 public:
  explicit ShotHome(std::uint64_t seed)
      : services_(seed),
        model_(services_.seams(platform::Environment::process().variables())),
        window_(model_) {}
  ShotHome(const ShotHome&) = delete;
  ShotHome& operator=(const ShotHome&) = delete;

  // Shows and activates the window and waits until it is exposed; its home
  // view, or null when the window did not show or holds no home view.
  home::HomeView* open() {
    window_.show();
    window_.activateWindow();
    if (!QTest::qWaitForWindowExposed(&window_)) return nullptr;
    return window_.home();
  }

  app::AppModel& model() { return model_; }
  app::MainWindow& window() { return window_; }

 private:
  ShotServices services_;
  app::AppModel model_;
  app::MainWindow window_;
};

// Grabs `widget` to `dir`/`name`.png after the last layout pass and paint;
// whether the PNG was written.
inline bool saveShot(QWidget& widget, const QDir& dir, const char* name) {
  QTest::qWait(150);
  return widget.grab().save(dir.filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
}

}  // namespace klovi::gui::shots
