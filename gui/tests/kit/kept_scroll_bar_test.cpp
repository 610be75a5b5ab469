// The kit's kept scroll bar draws what QScrollBar draws at rest, and draws
// it anew once its range, position, size, colours or state change: a
// pixmap kept past any of those would show a bar that is not there.
#include "kit/kept_scroll_bar.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>
#include <QScrollBar>
#include <functional>

namespace klovi::gui::kit {
namespace {

// At the widget's own scale, as its screen draws it. (Into an image of
// another scale than the screen's, QScrollBar scales up the style's arrows
// drawn for the screen, where the kept bar draws them for the image.)
QImage rendered(QScrollBar& bar) {
  QImage image(bar.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(236, 236, 236));
  bar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

TEST(KeptScrollBarTest, DrawsWhatQScrollBarDrawsAndFollowsEveryChange) {
  struct Step {
    const char* what;
    std::function<void(QScrollBar&)> change;
  };
  const Step steps[] = {
      {"as made", [](QScrollBar&) {}},
      {"moved", [](QScrollBar& b) { b.setValue(b.maximum() / 3); }},
      {"at its end", [](QScrollBar& b) { b.setValue(b.maximum()); }},
      {"a longer range", [](QScrollBar& b) { b.setRange(0, b.maximum() * 4); }},
      {"a page step", [](QScrollBar& b) { b.setPageStep(b.pageStep() * 3); }},
      {"resized", [](QScrollBar& b) { b.resize(b.size() + QSize(3, 40)); }},
      {"recoloured",
       [](QScrollBar& b) {
         QPalette p = b.palette();
         p.setColor(QPalette::Button, QColor(90, 40, 160));
         p.setColor(QPalette::Window, QColor(30, 30, 30));
         b.setPalette(p);
       }},
      {"disabled", [](QScrollBar& b) { b.setEnabled(false); }},
      {"enabled again, back to the start",
       [](QScrollBar& b) {
         b.setEnabled(true);
         b.setValue(0);
       }},
  };
  for (const Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
    QScrollBar plain(orientation);
    KeptScrollBar kept(orientation);
    const QSize size = orientation == Qt::Vertical ? QSize(14, 480) : QSize(360, 14);
    for (QScrollBar* bar : {&plain, static_cast<QScrollBar*>(&kept)}) {
      bar->resize(size);
      bar->setRange(0, 2400);
      bar->setPageStep(480);
    }
    // Twice each: the second drawing comes from the kept pixmap.
    for (const Step& step : steps) {
      step.change(plain);
      step.change(kept);
      for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(rendered(kept), rendered(plain))
            << step.what << ", " << (orientation == Qt::Vertical ? "vertical" : "horizontal")
            << (round == 0 ? "" : ", drawn again");
      }
    }
  }
}

}  // namespace
}  // namespace klovi::gui::kit
