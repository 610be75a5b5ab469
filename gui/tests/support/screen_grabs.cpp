/*
 * Locates the X server runner, samples a grab's colours and keeps a copy of it.
 */
#include "screen_grabs.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <QStandardPaths>

namespace klovi::gui::testing {

QString xvfbRun() {
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) return {};
  return QStringLiteral(KLOVI_XVFB_RUN);
}

int distinctColours(const QImage& image) {
  QSet<QRgb> seen;
  for (int y = 0; y < image.height(); y += 3) {
    // A 7 by 4 image is read at x 0, 3, 6 and y 0, 3, six pixels in all.
    for (int x = 0; x < image.width(); x += 3) seen.insert(image.pixel(x, y));
  }
  return static_cast<int>(seen.size());
}

QImage keptGrab(const QString& shot, const QString& kept) {
  const QImage image(shot);
  if (image.isNull()) return image;
  // QFile::copy does not overwrite, so an earlier copy must go first.
  QFile::remove(kept);
  EXPECT_TRUE(QFile::copy(shot, kept)) << kept.toStdString();
  return image;
}

}  // namespace klovi::gui::testing
