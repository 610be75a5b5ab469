/*
 * Supplies the icon and description for each state the helper shows. Each request tries the brand
 * image first, then the desktop theme's microphone, and ends with an empty icon that still has its
 * text. Both images are loaded on first use, and the tinted versions are kept in members, so later
 * requests only copy them.
 */
#include "klovi/menubar/status_icons.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <algorithm>

namespace klovi::menubar {
namespace {

// The size a theme icon without fixed sizes (a scalable one) is drawn at.
constexpr int kScalableSide = 64;

// Picks the size with the greatest area: of 16, 22 and 48 pixels square, the last. An icon that
// lists no sizes gets the scalable side.
QSize largestSize(const QIcon& icon) {
  QSize largest;
  for (const QSize& size : icon.availableSizes()) {
    if (size.width() * size.height() > largest.width() * largest.height()) largest = size;
  }
  return largest.isValid() ? largest : QSize(kScalableSide, kScalableSide);
}

}  // namespace

// Reads "#" and six hex digits in either case, and gives orange for anything else. Each digit
// shifts the value by four bits, so "#1a2B3c" becomes 0x1a2b3c, which splits into 26, 43 and 60.
QColor HelperBrand::color(std::string_view text) {
  if (text.size() == 7 && text.front() == '#') {
    unsigned value = 0;
    bool hex = true;
    for (char c : text.substr(1)) {
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) {
        hex = false;
        break;
      }
      value = value * 16 + static_cast<unsigned>(digit);
    }
    if (hex) return QColor((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
  }
  return orange();
}

// The light-appearance system colours of the desktop the helper was drawn
// for first.
QColor HelperBrand::red() { return QColor(0xff, 0x3b, 0x30); }
QColor HelperBrand::orange() { return QColor(0xff, 0x95, 0x00); }
QColor HelperBrand::blue() { return QColor(0x00, 0x7a, 0xff); }
QColor HelperBrand::purple() { return QColor(0xaf, 0x52, 0xde); }

StatusIcons::StatusIcons(std::string brandPath) : brandPath_(std::move(brandPath)) {}

// Replaces the image's colours but keeps its shape, so it suits an image whose meaning lies in its
// transparency.
QIcon StatusIcons::tinted(const QIcon& image, const QColor& color) {
  const QSize size = largestSize(image);
  QImage canvas = image.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&canvas);
  // SourceAtop keeps the alpha already on the canvas: clear pixels stay clear and soft edges stay
  // soft under the fill.
  painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
  painter.fillRect(canvas.rect(), color);
  // The painter has to let go of the canvas before it is converted.
  painter.end();
  return QIcon(QPixmap::fromImage(canvas));
}

const std::optional<QIcon>& StatusIcons::brand() {
  if (!brandLoaded_) {
    // Set before the attempt, so a file that fails to load is not tried again on later requests.
    brandLoaded_ = true;
    QPixmap pixmap;
    if (pixmap.load(QString::fromStdString(brandPath_), "PNG") && !pixmap.isNull()) {
      brand_ = QIcon(pixmap);
    }
  }
  return brand_;
}

const std::optional<QIcon>& StatusIcons::microphone() {
  if (!microphoneLoaded_) {
    microphoneLoaded_ = true;
    // The first name the theme knows wins; if it has neither, the microphone stays none for the
    // life of the object.
    for (const char* name : {"audio-input-microphone", "audio-input-microphone-symbolic"}) {
      QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
      if (!icon.isNull()) {
        microphone_ = icon;
        break;
      }
    }
  }
  return microphone_;
}

// Each cache slot is filled once and the colour is not compared afterwards, so a slot must be
// passed with the same colour on every call. Brand and microphone have separate slots because
// their colours may differ, as they do for processing().
StatusImage StatusIcons::tintedOr(std::optional<QIcon>& tintedBrand,
                                  std::optional<QIcon>& tintedMicrophone, const QColor& brandColor,
                                  const QColor& microphoneColor, std::string_view description,
                                  std::string fallbackDescription) {
  if (const auto& image = brand()) {
    if (!tintedBrand) tintedBrand = tinted(*image, brandColor);
    return {*tintedBrand, std::string(description)};
  }
  if (const auto& image = microphone()) {
    if (!tintedMicrophone) tintedMicrophone = tinted(*image, microphoneColor);
    return {*tintedMicrophone, std::move(fallbackDescription)};
  }
  // The same description goes with the microphone and with no image at all.
  return {QIcon(), std::move(fallbackDescription)};
}

StatusImage StatusIcons::idle() {
  if (const auto& image = brand()) return {*image, "Klovi — idle"};
  if (const auto& image = microphone()) return {*image, "Klovi — idle"};
  return {QIcon(), "Klovi — idle"};
}

StatusImage StatusIcons::recording() {
  return tintedOr(recording_, micRed_, HelperBrand::red(), HelperBrand::red(), "Klovi — recording",
                  "Klovi — recording");
}

// The title shows only when the brand image is missing: "Summary" then gives "Klovi — Summary" in
// place of "Klovi — processing".
StatusImage StatusIcons::processing(std::string_view title) {
  return tintedOr(processing_, micOrange_, HelperBrand::color(HelperBrand::kEmber),
                  HelperBrand::orange(), "Klovi — processing", "Klovi — " + std::string(title));
}

StatusImage StatusIcons::capture(CaptureActivityKind kind, std::string_view title) {
  if (kind == CaptureActivityKind::dictation) {
    return tintedOr(dictation_, micPurple_, HelperBrand::purple(), HelperBrand::purple(),
                    "Klovi — dictating", "Klovi — " + std::string(title));
  }
  // Every kind other than dictation is shown as a quick note.
  return tintedOr(quickNote_, micBlue_, HelperBrand::blue(), HelperBrand::blue(),
                  "Klovi — quick note", "Klovi — " + std::string(title));
}

}  // namespace klovi::menubar
