/*
 * Writes small pictures with QImageWriter into a temporary folder and reads them back from their
 * paths, to hold readPngImage and readPngFile to two rules. A whole file must give the pixels Qt's
 * own reader gives; a path with no whole picture behind it must give a null result from both.
 */
#include "klovi/gui/kit/png_file.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPixmap>

#include "klovi/testing/temp_dir.h"

namespace klovi::gui::kit {
namespace {

// A picture with every channel varying, half transparent in one corner, so
// that a channel read into the wrong place or an alpha lost shows.
QImage colourful() {
  QImage image(13, 7, QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // Alpha in the corner runs from 0 at (0,0) to 200 at (3,2), and the factors keep each
      // channel within a byte: red ends at 19 * 12 = 228, blue at 255 - 132 = 123.
      const int alpha = x < 4 && y < 3 ? 40 * (x + y) : 255;
      image.setPixel(x, y, qRgba(19 * x, 36 * y, 255 - 11 * x, alpha));
    }
  }
  return image;
}

QString written(const klovi::testing::TempDir& dir, const char* name, const QImage& image) {
  const QString path = QString::fromStdString(dir / name);
  QImageWriter writer(path, "png");
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
  // the path.
  EXPECT_TRUE(writer.write(image)) << name << ": " << writer.errorString().toStdString();
  return path;
}

TEST(PngFileTest, ReadsEveryPixelAsQtsOwnReaderDoesWhateverTheFileHolds) {
  const klovi::testing::TempDir dir;
  QImage grey(9, 5, QImage::Format_Grayscale8);
  for (int y = 0; y < grey.height(); ++y) {
    for (int x = 0; x < grey.width(); ++x) grey.setPixel(x, y, qRgb(25 * x, 25 * x, 25 * x));
  }
  const struct {
    const char* name;
    QImage image;
  } cases[] = {
      {"rgba.png", colourful()},
      {"rgb.png", colourful().convertToFormat(QImage::Format_RGB32)},
      {"grey.png", grey},
      {"palette.png", colourful().convertToFormat(QImage::Format_Indexed8)},
      {"sixteen-bits.png", colourful().convertToFormat(QImage::Format_RGBA64)},
  };
  for (const auto& c : cases) {
    const QString path = written(dir, c.name, c.image);
    const QImage read = readPngImage(path);
    ASSERT_FALSE(read.isNull()) << c.name;
    // Expected pixels come from the file and not from c.image, since converting to a palette may
    // already have changed them.
    QImage expected(path, "png");
    expected = expected.convertToFormat(QImage::Format_ARGB32);
    // Equal sizes come first because the loops below take their bounds from one picture and index
    // both.
    ASSERT_EQ(read.size(), expected.size()) << c.name;
    const QImage got = read.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < got.height(); ++y) {
      for (int x = 0; x < got.width(); ++x) {
        ASSERT_EQ(QColor::fromRgba(got.pixel(x, y)).name(QColor::HexArgb).toStdString(),
                  QColor::fromRgba(expected.pixel(x, y)).name(QColor::HexArgb).toStdString())
            << c.name << " at " << x << "," << y;
      }
    }
  }
  // The pixmap form is the same picture, as a pixmap holds it.
  EXPECT_EQ(readPngFile(written(dir, "again.png", colourful())).toImage(),
            QPixmap::fromImage(colourful()).toImage());
}

TEST(PngFileTest, AMissingUnreadableOrDamagedFileIsANullPicture) {
  const klovi::testing::TempDir dir;
  const QString whole = written(dir, "whole.png", colourful());
  QFile source(whole);
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  const QByteArray bytes = source.readAll();
  const auto file = [&](const char* name, const QByteArray& content) {
    const QString path = QString::fromStdString(dir / name);
    // Closed by its destructor on return, which flushes the content before anything reads the
    // path.
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(content);
    return path;
  };
  // The file cut to half its bytes still begins as a proper PNG, so the reader has to notice the
  // missing rest and give no partial picture.
  const struct {
    const char* what;
    QString path;
  } cases[] = {
      {"missing", QString::fromStdString(dir / "absent.png")},
      {"a folder", QString::fromStdString(dir.path())},
      {"empty", file("empty.png", {})},
      {"text", file("text.png", "not a picture\n")},
      {"cut short", file("short.png", bytes.left(bytes.size() / 2))},
      {"only the signature", file("signature.png", bytes.left(8))},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(readPngImage(c.path).isNull()) << c.what;
    EXPECT_TRUE(readPngFile(c.path).isNull()) << c.what;
  }
}

}  // namespace
}  // namespace klovi::gui::kit
