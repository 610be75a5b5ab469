#include "klovi/gui/kit/symbols.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QPair>
#include <QStringList>
#include <iterator>

#include "kit/drawn_symbol.h"
#include "klovi/gui/kit/png_file.h"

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

// The context folders of a theme's size folder (none where it is not
// there), read once: every symbol looks through the same few.
const QStringList& contextsIn(const QDir& dir) {
  static QHash<QString, QStringList> read;
  auto at = read.find(dir.path());
  if (at == read.end()) {
    at = read.insert(dir.path(), dir.exists() ? dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                              : QStringList());
  }
  return *at;
}

// The theme's own drawing of a symbolic icon at a pixel size: without an
// SVG engine, Qt finds only the full-colour icon of the name without
// "-symbolic", so the theme's PNG renderings (<size>/<context>/<name>
// .symbolic.png) are looked up here, the smallest one at least `pixels`
// wide, else the largest. The sizes at least that wide are looked through
// first, smallest first: each size asks after the file in every context.
QString symbolicFile(const QString& name, int pixels) {
  static const int sizes[] = {16, 24, 32, 48, 64, 96};
  const auto firstIn = [&name](const QString& themeRoot, int size, bool lastContext) {
    const QDir dir(themeRoot + QString::number(size) + "x" + QString::number(size));
    const QStringList& contexts = contextsIn(dir);
    for (qsizetype i = 0; i < contexts.size(); ++i) {
      const QString& context = contexts[lastContext ? contexts.size() - 1 - i : i];
      const QString file = dir.filePath(context + "/" + name + ".symbolic.png");
      if (QFileInfo::exists(file)) return file;
    }
    return QString();
  };
  for (const QString& root : QIcon::themeSearchPaths()) {
    for (const QString& theme : {QIcon::themeName(), QStringLiteral("Adwaita")}) {
      const QString themeRoot = root + "/" + theme + "/";
      for (int size : sizes) {
        if (size < pixels) continue;
        if (QString file = firstIn(themeRoot, size, false); !file.isEmpty()) return file;
      }
      // Only smaller ones: the largest, in the last context that has it.
      for (auto size = std::rbegin(sizes); size != std::rend(sizes); ++size) {
        if (*size >= pixels) continue;
        if (QString file = firstIn(themeRoot, *size, true); !file.isEmpty()) return file;
      }
    }
  }
  return QString();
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
    case Symbol::ObsidianVault:
      return QStringLiteral("package-x-generic-symbolic");
    case Symbol::MarkdownFolder:
      return QStringLiteral("folder-symbolic");
    case Symbol::AppleNotes:
      return QStringLiteral("accessories-text-editor-symbolic");
    case Symbol::Notion:
      return QStringLiteral("x-office-document-symbolic");
    case Symbol::AccessRequest:
      return QStringLiteral("dialog-password-symbolic");
    case Symbol::Unreachable:
      return QStringLiteral("dialog-question-symbolic");
    case Symbol::SharedFolder:
      return QStringLiteral("system-users-symbolic");
    case Symbol::Cut:
      return QStringLiteral("edit-cut-symbolic");
    case Symbol::Copied:
      return QStringLiteral("emblem-default");
    case Symbol::Import:
      return QStringLiteral("folder-download");
    case Symbol::Dismiss:
      return QStringLiteral("window-close");
    case Symbol::Paused:
      return QStringLiteral("media-playback-pause");
    case Symbol::Trash:
      return QStringLiteral("user-trash-symbolic");
    case Symbol::Close:
      return QStringLiteral("window-close-symbolic");
    case Symbol::Microphone:
      return QStringLiteral("audio-input-microphone-symbolic");
    case Symbol::Document:
      return QStringLiteral("x-office-document-symbolic");
    case Symbol::Checklist:
      return QStringLiteral("view-list-bullet-symbolic");
    case Symbol::CommandPalette:
      return QStringLiteral("utilities-terminal-symbolic");
    case Symbol::Waveform:
    case Symbol::TryIt:
    case Symbol::Tour:
      break;
  }
  return {};
}

QIcon symbol(Symbol s) {
  useTheme();
  const QString name = symbolName(s);
  return name.isEmpty() ? QIcon() : QIcon::fromTheme(name);
}

QPixmap tinted(Symbol s, int size, const QColor& colour, qreal devicePixelRatio) {
  useTheme();
  const int device = qRound(size * devicePixelRatio);
  const QString name = symbolName(s);
  QPixmap pixmap;
  if (name.endsWith(QLatin1String("-symbolic"))) {
    // A card draws its symbol again in another colour as it is chosen:
    // each drawing is read from the theme once.
    static QHash<QPair<QString, int>, QPixmap> read;
    const QPair<QString, int> key(name, device);
    auto at = read.find(key);
    if (at == read.end()) {
      const QString file = symbolicFile(name, device);
      at = read.insert(key, file.isEmpty() ? QPixmap() : readPngFile(file));
    }
    pixmap = *at;
  }
  if (pixmap.isNull()) pixmap = symbol(s).pixmap(QSize(device, device));
  if (pixmap.isNull()) pixmap = drawnSymbol(s, device);
  if (pixmap.isNull()) return {};
  // A theme may hold the symbol only smaller than asked for.
  if (pixmap.size() != QSize(device, device)) {
    pixmap = pixmap.scaled(device, device, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  pixmap.setDevicePixelRatio(devicePixelRatio);
  // The symbolic icons are drawn in one dark colour: keep their coverage,
  // take the colour asked for.
  QPainter p(&pixmap);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(QRectF(0, 0, size, size), colour);
  return pixmap;
}

}  // namespace klovi::gui::kit
