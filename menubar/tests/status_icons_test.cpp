// The status item's images, made from the brand image the bundle ships and
// read back pixel by pixel.
#include "klovi/menubar/status_icons.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include "klovi/testing/temp_dir.h"

namespace klovi::menubar {
namespace {

// The colour of the most opaque pixel of `icon`, and a fully transparent
// pixel's alpha (there must be one).
struct Sample {
  // Stays an invalid colour if the image has no pixels, as with a null icon.
  QColor opaque;
  // -1 says that no fully transparent pixel was met, so a tint that filled the background would
  // fail the comparison with 0.
  int transparentAlpha = -1;
};

Sample sample(const QIcon& icon) {
  // ARGB32 stores colours not multiplied by alpha, so a half-transparent pixel still reads as its
  // true colour.
  const QImage image = icon.pixmap(QSize(36, 36)).toImage().convertToFormat(QImage::Format_ARGB32);
  Sample found;
  int best = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      // Strictly greater, so the first of equally opaque pixels is kept; starting from -1 lets
      // even a fully clear image yield a pixel.
      if (pixel.alpha() > best) {
        best = pixel.alpha();
        found.opaque = pixel;
      }
      if (pixel.alpha() == 0) found.transparentAlpha = 0;
    }
  }
  return found;
}

TEST(StatusIconsTest, EachStateTintsTheBrandImageWhereItIsOpaque) {
  StatusIcons icons(KLOVI_MENUBAR_ICON);
  const StatusImage idle = icons.idle();
  ASSERT_FALSE(idle.icon.isNull());
  EXPECT_EQ(idle.description, "Klovi — idle");
  // The idle image is not tinted. Its red of 190 differs from the 212 expected for processing
  // below, so the two cannot be mistaken.
  EXPECT_EQ(sample(idle.icon).opaque.red(), 0xbe) << "the brand image as shipped";

  // With the brand image at hand the description is a fixed word for each state, and the title
  // passed in does not show up in it: "Transcribing…" is described as "processing".
  const struct {
    StatusImage image;
    QColor color;
    const char* description;
  } cases[] = {
      {icons.recording(), HelperBrand::red(), "Klovi — recording"},
      {icons.processing("Transcribing…"), QColor(212, 121, 95), "Klovi — processing"},
      {icons.capture(CaptureActivityKind::quickNote, "Quick note"), HelperBrand::blue(),
       "Klovi — quick note"},
      {icons.capture(CaptureActivityKind::dictation, "Dictating…"), HelperBrand::purple(),
       "Klovi — dictating"},
  };
  for (const auto& c : cases) {
    const Sample tinted = sample(c.image.icon);
    EXPECT_EQ(tinted.opaque.rgb(), c.color.rgb()) << c.description;
    EXPECT_EQ(tinted.opaque.alpha(), 255) << c.description;
    EXPECT_EQ(tinted.transparentAlpha, 0) << c.description << ": the background stays clear";
    EXPECT_EQ(c.image.description, c.description);
  }
  // Made once: the same image each time.
  EXPECT_EQ(icons.recording().icon.cacheKey(), icons.recording().icon.cacheKey());
}

TEST(StatusIconsTest, WithoutTheBrandImageTheFallbacksNameTheirTitle) {
  klovi::testing::TempDir tmp;
  // The folder is new and empty, so the image cannot be loaded. That is no error: the states are
  // still there, and the description now carries the title as given.
  StatusIcons icons(tmp / "MenuBarIcon.png");
  EXPECT_EQ(icons.idle().description, "Klovi — idle");
  EXPECT_EQ(icons.recording().description, "Klovi — recording");
  EXPECT_EQ(icons.processing("Transcribing 40%").description, "Klovi — Transcribing 40%");
  EXPECT_EQ(icons.capture(CaptureActivityKind::quickNote, "Quick note · 00:07").description,
            "Klovi — Quick note · 00:07");
}

TEST(StatusIconsTest, BrandColoursReadAsRgbAndAnythingElseAsOrange) {
  // Read in pairs of hex digits: d4 is 212, 79 is 121 and 5f is 95, in either case.
  EXPECT_EQ(HelperBrand::color("#d4795f"), QColor(212, 121, 95));
  EXPECT_EQ(HelperBrand::color("#D4795F"), QColor(212, 121, 95));
  EXPECT_EQ(HelperBrand::color("#000000"), QColor(0, 0, 0));
  // No hash sign, five digits, seven digits, a letter outside hex, nothing at all, and the sign
  // alone.
  for (const char* bad : {"d4795f", "#d4795", "#d4795f0", "#zz795f", "", "#"}) {
    EXPECT_EQ(HelperBrand::color(bad), HelperBrand::orange()) << bad;
  }
}

}  // namespace
}  // namespace klovi::menubar
