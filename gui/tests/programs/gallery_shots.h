// What the galleries that save many states share: where the grabs go
// (DIR/<state><suffix>.png), how many were saved and whether every one
// was, which the program's exit status tells. Each gallery adds its own
// grabs, with the pause its screens need before one.
#pragma once

#include <QImage>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <cstdio>

namespace klovi::gui::shots {

struct ShotFolder {
  QString dir;
  QString suffix;
  bool ok = true;
  int saved = 0;

  void save(const QImage& image, const char* name) {
    const QString path = dir + "/" + QString::fromLatin1(name) + suffix + ".png";
    if (image.isNull() || !image.save(path)) {
      std::fprintf(stderr, "could not write %s\n", qPrintable(path));
      ok = false;
      return;
    }
    ++saved;
  }
  // What the X server shows in `area` of `w`'s screen: a window and
  // whatever floats over it (a menu, a panel), as another client sees it.
  void saveScreen(QWidget& w, const QRect& area, const char* name) {
    save(w.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage(),
         name);
  }
};

}  // namespace klovi::gui::shots
