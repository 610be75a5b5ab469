#include "klovi/gui/kit/symbols.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include "kit/drawn_symbol.h"

namespace klovi::gui::kit {
namespace {

// Every symbol the screens take from the theme as an icon is in the theme
// that the set-up installs, so no section or menu item shows a blank
// square. (The tour's marks are drawn through tinted(): see below.)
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

constexpr Symbol kTourSymbols[] = {Symbol::Close,     Symbol::Microphone, Symbol::Document,
                                   Symbol::Checklist, Symbol::Waveform,   Symbol::CommandPalette,
                                   Symbol::TryIt,     Symbol::Tour};

// The pixels `image` covers, every opaque one checked to be `colour`.
int coveredIn(const QImage& image, const QColor& colour) {
  int covered = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() == 0) continue;
      ++covered;
      if (c.alpha() == 255) {
        EXPECT_EQ(c.rgb(), colour.rgb()) << x << "," << y;
      }
    }
  }
  return covered;
}

// Every mark of the feature tour shows in the colour asked for, whether the
// theme has it or not: the theme's drawing first, the kit's own where the
// theme has none. A theme that holds none of them (an empty search path)
// leaves the kit's drawings, never a blank.
TEST(SymbolsTest, TheTourSymbolsAreDrawnWithOrWithoutTheTheme) {
  const QColor accent(0xd4, 0x79, 0x5f);
  for (Symbol s : kTourSymbols) {
    SCOPED_TRACE(static_cast<int>(s));
    const QImage image = tinted(s, 14, accent, 2).toImage();
    ASSERT_EQ(image.size(), QSize(28, 28));
    const int covered = coveredIn(image, accent);
    EXPECT_GT(covered, 28);
    EXPECT_LT(covered, 28 * 28);
    EXPECT_FALSE(drawnSymbol(s, 28).isNull());
  }
  // The symbols outside the tour have no drawing of the kit's.
  EXPECT_TRUE(drawnSymbol(Symbol::General, 28).isNull());
  EXPECT_TRUE(drawnSymbol(Symbol::Close, 0).isNull());

  if (QFileInfo::exists(QStringLiteral("/usr/share/icons/Adwaita/index.theme"))) {
    // Where the theme has the symbol, its drawing is the one shown.
    for (Symbol s : {Symbol::Close, Symbol::Microphone, Symbol::Document, Symbol::Checklist,
                     Symbol::CommandPalette}) {
      SCOPED_TRACE(symbolName(s).toStdString());
      const QImage theme = tinted(s, 16, Qt::black, 1).toImage();
      const QImage own = drawnSymbol(s, 16).toImage();
      EXPECT_NE(theme.convertToFormat(QImage::Format_ARGB32),
                own.convertToFormat(QImage::Format_ARGB32));
    }
  }

  const QStringList paths = QIcon::themeSearchPaths();
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  QIcon::setThemeSearchPaths({empty.path()});
  for (Symbol s : kTourSymbols) {
    SCOPED_TRACE(static_cast<int>(s));
    // A size asked for nowhere else, so that no theme drawing read before
    // is at hand.
    const QImage image = tinted(s, 13, accent, 3).toImage();
    ASSERT_EQ(image.size(), QSize(39, 39));
    EXPECT_GT(coveredIn(image, accent), 39);
    EXPECT_EQ(image.convertToFormat(QImage::Format_ARGB32).pixelColor(0, 0).alpha(), 0);
  }
  QIcon::setThemeSearchPaths(paths);
}

}  // namespace
}  // namespace klovi::gui::kit
