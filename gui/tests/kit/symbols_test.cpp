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
       {Symbol::General,     Symbol::Recordings,    Symbol::Transcription,  Symbol::Summaries,
        Symbol::Providers,   Symbol::QuickNotes,    Symbol::Dictation,      Symbol::Copy,
        Symbol::SendByEmail, Symbol::ObsidianVault, Symbol::MarkdownFolder, Symbol::AppleNotes,
        Symbol::Notion,      Symbol::AccessRequest, Symbol::Unreachable,    Symbol::SharedFolder,
        Symbol::Cut,         Symbol::Copied,        Symbol::Import,         Symbol::Dismiss,
        Symbol::Paused,      Symbol::Trash}) {
    const QIcon icon = symbol(s);
    EXPECT_FALSE(icon.isNull()) << symbolName(s).toStdString();
    EXPECT_FALSE(icon.pixmap(16, 16).isNull()) << symbolName(s).toStdString();
  }
}

// A tinted symbol is the theme's one-colour drawing, not the full-colour
// icon's silhouette: it keeps the drawing's shape (the folder leaves the
// middle of its top edge clear, where the full-colour icon's page is
// drawn) and takes the colour: every pixel it covers is that colour.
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
  // The box of the Obsidian vault has a clear cross-shaped gap inside: the
  // full-colour page icon it would fall back to is solid there.
  const QImage box = tinted(Symbol::ObsidianVault, 64, accent, 1).toImage();
  ASSERT_EQ(box.size(), QSize(64, 64));
  int hollow = 0;
  for (int y = 16; y < 48; ++y) {
    for (int x = 16; x < 48; ++x) hollow += box.pixelColor(x, y).alpha() == 0 ? 1 : 0;
  }
  EXPECT_GT(hollow, 200);
}

}  // namespace
}  // namespace klovi::gui::kit
