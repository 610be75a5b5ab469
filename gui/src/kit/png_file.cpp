#include "klovi/gui/kit/png_file.h"

#include <png.h>

#include <QFile>
#include <QImage>
#include <QImageReader>

namespace klovi::gui::kit {

QPixmap readPngFile(const QString& path) { return QPixmap::fromImage(readPngImage(path)); }

QImage readPngImage(const QString& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  const QByteArray file = QFile::encodeName(path);
  if (png_image_begin_read_from_file(&png, file.constData()) == 0) return {};
  if ((png.format & PNG_FORMAT_FLAG_LINEAR) != 0) {
    // libpng takes 16 bits a channel for linear light and would shift the
    // colours of every part-transparent pixel; Qt's reader keeps them as
    // stored, as it does for the 8 bits of the theme's symbols.
    png_image_free(&png);
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
  }
  // The bytes of Format_ARGB32 (one 0xAARRGGBB word a pixel), whatever the
  // file holds: grey, a palette or no alpha.
  png.format = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
  QImage image(static_cast<int>(png.width), static_cast<int>(png.height), QImage::Format_ARGB32);
  if (image.isNull()) {
    png_image_free(&png);
    return {};
  }
  const auto stride = static_cast<png_int_32>(image.bytesPerLine());
  if (png_image_finish_read(&png, nullptr, image.bits(), stride, nullptr) == 0) {
    png_image_free(&png);
    return {};
  }
  return image;
}

}  // namespace klovi::gui::kit
