// menubar::StatusIcons: the images of the status item, each made once, on
// first use, and reused: the brand image "MenuBarIcon" (a PNG in the
// resource root) for idle, and the same image tinted red while recording,
// ember while processing, blue for a quick note and purple for a dictation.
// Without the brand image each state falls back to the theme's microphone
// ("audio-input-microphone"), tinted the same way; without that too it has
// no image.
//
// Every image carries the text a screen reader reads for it.
//
// Threading: the application's main thread (Qt images).
#pragma once

#include <QColor>
#include <QIcon>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/menubar/capture_activity.h"

namespace klovi::menubar {

// The brand colour ("#d4795f") and the colours the states are tinted with.
struct HelperBrand {
  static constexpr std::string_view kEmber = "#d4795f";
  // "#rrggbb" as sRGB; any other text gives the system orange.
  static QColor color(std::string_view text);
  static QColor red();
  static QColor orange();
  static QColor blue();
  static QColor purple();
};

struct StatusImage {
  QIcon icon;  // null: no image
  std::string description;
};

class StatusIcons {
 public:
  // `brandPath`: the brand PNG (an absent file is the missing-brand case).
  explicit StatusIcons(std::string brandPath);

  StatusImage idle();
  StatusImage recording();
  // `title`: the pipeline's title, which the fallback's text names.
  StatusImage processing(std::string_view title);
  // `title`: the capture's title, which the fallback's text names.
  StatusImage capture(CaptureActivityKind kind, std::string_view title);

  // `image` with `color` laid over every pixel it covers, as much as the
  // pixel is opaque (source-atop), at the same size.
  static QIcon tinted(const QIcon& image, const QColor& color);

 private:
  const std::optional<QIcon>& brand();
  const std::optional<QIcon>& microphone();
  // The brand image tinted `brandColor` (made once into `tintedBrand`), else
  // the microphone tinted `microphoneColor` (into `tintedMicrophone`), else
  // no image.
  StatusImage tintedOr(std::optional<QIcon>& tintedBrand, std::optional<QIcon>& tintedMicrophone,
                       const QColor& brandColor, const QColor& microphoneColor,
                       std::string_view description, std::string fallbackDescription);

  std::string brandPath_;
  bool brandLoaded_ = false;
  std::optional<QIcon> brand_;
  bool microphoneLoaded_ = false;
  std::optional<QIcon> microphone_;
  std::optional<QIcon> recording_, processing_, quickNote_, dictation_;
  std::optional<QIcon> micRed_, micOrange_, micBlue_, micPurple_;
};

}  // namespace klovi::menubar
