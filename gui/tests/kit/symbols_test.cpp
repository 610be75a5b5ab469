#include "klovi/gui/kit/symbols.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>

namespace klovi::gui::kit {
namespace {

// Every symbol the screens name is in the theme that the set-up installs,
// so no section or menu item shows a blank square.
TEST(SymbolsTest, EverySymbolIsFoundInTheInstalledTheme) {
  if (!QFileInfo::exists(QStringLiteral("/usr/share/icons/Adwaita/index.theme"))) {
    GTEST_SKIP() << "the Adwaita icon theme is not installed (scripts/bootstrap installs it)";
  }
  for (Symbol s :
       {Symbol::General, Symbol::Recordings, Symbol::Transcription, Symbol::Summaries,
        Symbol::Providers, Symbol::QuickNotes, Symbol::Dictation, Symbol::Copy, Symbol::SendByEmail,
        Symbol::ObsidianVault, Symbol::MarkdownFolder, Symbol::AppleNotes, Symbol::Notion,
        Symbol::AccessRequest, Symbol::Unreachable, Symbol::SharedFolder}) {
    const QIcon icon = symbol(s);
    EXPECT_FALSE(icon.isNull()) << symbolName(s).toStdString();
    EXPECT_FALSE(icon.pixmap(16, 16).isNull()) << symbolName(s).toStdString();
  }
}

// A tinted symbol keeps the icon's shape and takes the colour: every pixel
// it covers is that colour, and the ones it leaves stay clear.
TEST(SymbolsTest, ATintedSymbolIsDrawnInTheColourAskedFor) {
  if (!QFileInfo::exists(QStringLiteral("/usr/share/icons/Adwaita/index.theme"))) {
    GTEST_SKIP() << "the Adwaita icon theme is not installed (scripts/bootstrap installs it)";
  }
  const QColor accent(0xd4, 0x79, 0x5f);
  const QImage image = tinted(Symbol::MarkdownFolder, 20, accent, 2).toImage();
  ASSERT_EQ(image.size(), QSize(40, 40));
  int covered = 0, clear = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() == 0) {
        ++clear;
        continue;
      }
      ++covered;
      if (c.alpha() == 255) {
        EXPECT_EQ(c.rgb(), accent.rgb()) << x << "," << y;
      }
    }
  }
  EXPECT_GT(covered, 100);
  EXPECT_GT(clear, 100);
}

}  // namespace
}  // namespace klovi::gui::kit
