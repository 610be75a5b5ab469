// The kit's hairline rule draws what a plain QFrame::HLine draws, at every
// width, height, colour and device pixel ratio a pane gives it.
#include "kit/hairline_rule.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QImage>
#include <QPalette>

namespace klovi::gui::kit {
namespace {

QImage rendered(QFrame& frame, qreal ratio) {
  QImage image(frame.size() * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(QColor(250, 250, 245));
  frame.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

TEST(HairlineRuleTest, DrawsAPlainFrameLinesPixels) {
  struct Case {
    QSize size;
    QColor ink;
  };
  const Case cases[] = {
      {{492, 3}, QColor(0, 0, 0, 60)},        // a pane's rule in a tertiary colour
      {{120, 1}, QColor(20, 30, 40)},         // as thin as the line itself
      {{37, 8}, QColor(200, 40, 40, 128)},    // taller than its line: the middle row
      {{640, 5}, QColor(255, 255, 255, 30)},  // a dark theme's faint rule
  };
  for (const Case& c : cases) {
    QFrame plain;
    plain.setFrameShape(QFrame::HLine);
    plain.setFrameShadow(QFrame::Plain);
    HairlineRule rule;
    for (QFrame* frame : {&plain, static_cast<QFrame*>(&rule)}) {
      QPalette palette = frame->palette();
      palette.setColor(QPalette::WindowText, c.ink);
      frame->setPalette(palette);
      frame->resize(c.size);
    }
    for (const qreal ratio : {1.0, 1.5, 2.0, 3.0}) {
      const QImage want = rendered(plain, ratio);
      EXPECT_EQ(rendered(rule, ratio), want)
          << c.size.width() << "x" << c.size.height() << " at " << ratio;
      // Something was drawn: the line is there.
      QImage blank = want;
      blank.fill(QColor(250, 250, 245));
      EXPECT_NE(want, blank);
    }
    EXPECT_EQ(rule.sizeHint(), plain.sizeHint());
    EXPECT_EQ(rule.frameShape(), QFrame::HLine);
  }
}

}  // namespace
}  // namespace klovi::gui::kit
