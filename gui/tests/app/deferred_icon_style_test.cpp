/*
 * Compares the icons DeferredIconStyle hands out, pixel by pixel, with those of a second style
 * created from its base style's name, then destroys the style and looks at icons it gave earlier.
 * What an icon holds in the end depends on whether it was first drawn before or after that.
 */
#include "klovi/gui/app/deferred_icon_style.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QStyleFactory>
#include <QStyleOption>
#include <memory>

namespace klovi::gui::app {
namespace {

// Goes through QImage because QPixmap has no comparison by content, while QImage's == compares the
// pixels.
QImage picture(const QIcon& icon, int side) { return icon.pixmap(side, side).toImage(); }

// Each icon, once drawn, is the picked style's own, in the direction the
// caller's option gave, at every size the style has.
TEST(DeferredIconStyleTest, AnIconDrawnIsThePickedStylesOwn) {
  DeferredIconStyle style;
  // A separate instance, so the expected icons never pass through the style under test.
  std::unique_ptr<QStyle> picked(QStyleFactory::create(style.baseStyle()->name()));
  ASSERT_NE(picked, nullptr);
  QStyleOption rightToLeft;
  rightToLeft.direction = Qt::RightToLeft;
  struct Case {
    const char* what;
    QStyle::StandardPixmap icon;
    const QStyleOption* option;
  };
  const Case cases[] = {
      {"the menu bar's overflow arrow", QStyle::SP_ToolBarHorizontalExtensionButton, nullptr},
      {"the overflow arrow right to left", QStyle::SP_ToolBarHorizontalExtensionButton,
       &rightToLeft},
      {"a message box's warning", QStyle::SP_MessageBoxWarning, nullptr},
      {"a back arrow right to left", QStyle::SP_ArrowBack, &rightToLeft},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QIcon deferred = style.standardIcon(c.icon, c.option);
    const QIcon own = picked->standardIcon(c.icon, c.option);
    // Two null icons would give equal sizes and equal empty images, so the comparisons below would
    // prove nothing.
    ASSERT_FALSE(own.isNull());
    EXPECT_FALSE(deferred.isNull());
    EXPECT_EQ(deferred.availableSizes(), own.availableSizes());
    for (int side : {16, 32}) EXPECT_EQ(picture(deferred, side), picture(own, side)) << side;
  }
  // The direction is the option's, not the application's.
  EXPECT_NE(picture(style.standardIcon(QStyle::SP_ArrowBack, &rightToLeft), 16),
            picture(style.standardIcon(QStyle::SP_ArrowBack), 16));
}

TEST(DeferredIconStyleTest, AnIconFirstUsedAfterTheStyleIsGoneIsNull) {
  QIcon icon;
  QIcon used;
  {
    DeferredIconStyle style;
    icon = style.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
    used = style.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
    // This draw is a needed step as well as a check: it is all that sets `used` apart from `icon`,
    // which is first asked for anything after the style's end.
    ASSERT_FALSE(used.pixmap(16, 16).isNull());
  }
  EXPECT_TRUE(icon.isNull());
  EXPECT_TRUE(icon.pixmap(16, 16).isNull());
  EXPECT_FALSE(used.pixmap(16, 16).isNull());
}

}  // namespace
}  // namespace klovi::gui::app
