// kit::keptPixmap: a drawing made once and copied after, kept in the
// application's pixmap cache under a key that names all it depends on.
//
// Threading: main thread.
#pragma once

#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QSize>
#include <QString>

namespace klovi::gui::kit {

// The pixmap kept under `key`; where none is, `draw(QPainter&)` paints one,
// `pixels` device pixels at `ratio` device pixels to the pixel, on a
// transparent ground, and it is kept. (A template: a list asks it for each
// row it paints, and finds the pixmap kept nearly every time.)
template <typename Draw>
QPixmap keptPixmap(const QString& key, QSize pixels, qreal ratio, Draw&& draw) {
  QPixmap kept;
  if (QPixmapCache::find(key, &kept)) return kept;
  kept = QPixmap(pixels);
  kept.setDevicePixelRatio(ratio);
  kept.fill(Qt::transparent);
  QPainter painter(&kept);
  draw(painter);
  painter.end();
  QPixmapCache::insert(key, kept);
  return kept;
}

}  // namespace klovi::gui::kit
