#include "klovi/gui/kit/png_file.h"

#include <QImage>
#include <QImageReader>

namespace klovi::gui::kit {

QPixmap readPngFile(const QString& path) {
  QImageReader reader(path, "png");
  // With the format given and detection off, no plug-in is asked.
  reader.setAutoDetectImageFormat(false);
  return QPixmap::fromImage(reader.read());
}

}  // namespace klovi::gui::kit
