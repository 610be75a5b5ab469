#include "klovi/gui/kit/png_file.h"

#include <QImage>
#include <QImageReader>

namespace klovi::gui::kit {

QPixmap readPngFile(const QString& path) { return QPixmap::fromImage(readPngImage(path)); }

QImage readPngImage(const QString& path) {
  QImageReader reader(path, "png");
  // With the format given and detection off, no plug-in is asked.
  reader.setAutoDetectImageFormat(false);
  return reader.read();
}

}  // namespace klovi::gui::kit
