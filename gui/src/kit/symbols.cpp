#include "klovi/gui/kit/symbols.h"

#include <QStringList>

namespace klovi::gui::kit {
namespace {

void useTheme() {
  static const bool set = [] {
    QStringList paths = QIcon::themeSearchPaths();
    if (!paths.contains(QStringLiteral("/usr/share/icons"))) {
      paths << QStringLiteral("/usr/share/icons");
    }
    QIcon::setThemeSearchPaths(paths);
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
      QIcon::setThemeName(QStringLiteral("Adwaita"));
    }
    return true;
  }();
  (void)set;
}

}  // namespace

QString symbolName(Symbol symbol) {
  switch (symbol) {
    case Symbol::General:
      return QStringLiteral("applications-system");
    case Symbol::Recordings:
      return QStringLiteral("media-record");
    case Symbol::Transcription:
      return QStringLiteral("audio-microphone");
    case Symbol::Summaries:
      return QStringLiteral("accessories-text-editor");
    case Symbol::Providers:
      return QStringLiteral("network-server");
    case Symbol::QuickNotes:
      return QStringLiteral("emblem-documents");
    case Symbol::Dictation:
      return QStringLiteral("input-keyboard");
    case Symbol::Copy:
      return QStringLiteral("edit-copy");
    case Symbol::SendByEmail:
      return QStringLiteral("mail-send");
    case Symbol::Copied:
      return QStringLiteral("emblem-default");
    case Symbol::Import:
      return QStringLiteral("folder-download");
    case Symbol::Dismiss:
      return QStringLiteral("window-close");
    case Symbol::Paused:
      return QStringLiteral("media-playback-pause");
  }
  return {};
}

QIcon symbol(Symbol s) {
  useTheme();
  return QIcon::fromTheme(symbolName(s));
}

}  // namespace klovi::gui::kit
