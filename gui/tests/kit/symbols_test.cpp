#include "klovi/gui/kit/symbols.h"

#include <gtest/gtest.h>

#include <QFileInfo>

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
        Symbol::Copied, Symbol::Import, Symbol::Dismiss, Symbol::Paused}) {
    const QIcon icon = symbol(s);
    EXPECT_FALSE(icon.isNull()) << symbolName(s).toStdString();
    EXPECT_FALSE(icon.pixmap(16, 16).isNull()) << symbolName(s).toStdString();
  }
}

}  // namespace
}  // namespace klovi::gui::kit
