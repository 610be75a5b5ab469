#include "klovi/gui/app/app_icon.h"

#include <QFileInfo>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "klovi/gui/kit/png_file.h"
#include "klovi/platform/file_util.h"

namespace klovi::gui::app {
namespace {

// The icon's PNGs, each read when a size is first asked of it: a window
// icon set before the first window shows would otherwise decode every
// size then, the largest ones most of the work, for a window that may not
// draw its icon at all (the offscreen platform) or only the small ones.
class PngFilesEngine : public QIconEngine {
 public:
  // Requires: `files` not empty, in rising order of size. `read`: the
  // pictures decoded already, by side.
  explicit PngFilesEngine(std::vector<std::pair<int, QString>> files,
                          const std::map<int, QImage>& read = {})
      : files_(std::move(files)) {
    for (const auto& [edge, image] : read) {
      if (!image.isNull()) loaded_.emplace(edge, QIcon(QPixmap::fromImage(image)));
    }
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return loaded(side(size)).pixmap(size, mode, state);
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    const int edge = std::min({side(size), size.width(), size.height()});
    return {edge, edge};
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
  }

  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    QList<QSize> sizes;
    for (const auto& [edge, file] : files_) sizes.append(QSize(edge, edge));
    return sizes;
  }

  QIconEngine* clone() const override { return new PngFilesEngine(files_); }
  QString key() const override { return QStringLiteral("KloviPngFiles"); }

 private:
  // The side of the smallest PNG that covers `size`, else of the largest:
  // a picture is drawn smaller, never blown up.
  int side(const QSize& size) const {
    const int wanted = std::max(size.width(), size.height());
    for (const auto& [edge, file] : files_) {
      if (edge >= wanted) return edge;
    }
    return files_.back().first;
  }

  // The PNG of side `edge` as an icon of its own, which scales it down and
  // draws its disabled and selected looks as Qt's own icons do.
  const QIcon& loaded(int edge) {
    auto at = loaded_.find(edge);
    if (at == loaded_.end()) {
      const auto file = std::find_if(files_.begin(), files_.end(),
                                     [edge](const auto& entry) { return entry.first == edge; });
      at = loaded_.emplace(edge, QIcon(kit::readPngFile(file->second))).first;
    }
    return at->second;
  }

  std::vector<std::pair<int, QString>> files_;
  std::map<int, QIcon> loaded_;
};

}  // namespace

namespace {

std::vector<std::pair<int, QString>> iconFiles(const std::string& executablePath) {
  const std::string prefix = platform::parentPath(platform::parentPath(executablePath));
  const std::string root = platform::joinPath(prefix, "share/icons/hicolor");
  std::vector<std::pair<int, QString>> files;
  for (const int size : kWindowIconSizes) {
    const std::string side = std::to_string(size);
    const QString png =
        QString::fromStdString(platform::joinPath(root, side + "x" + side + "/apps/klovi.png"));
    if (QFileInfo(png).isFile()) files.emplace_back(size, png);
  }
  return files;
}

}  // namespace

QIcon appIcon(const std::string& executablePath) {
  return appIcon(AppIconImages{.files = iconFiles(executablePath), .images = {}});
}

AppIconImages readAppIconImages(const std::string& executablePath) {
  AppIconImages read{.files = iconFiles(executablePath), .images = {}};
  for (const auto& [edge, file] : read.files) read.images.emplace(edge, kit::readPngImage(file));
  return read;
}

QIcon appIcon(const AppIconImages& read) {
  if (!read.files.empty()) return QIcon(new PngFilesEngine(read.files, read.images));
  return QIcon::fromTheme(QStringLiteral("klovi"));
}

}  // namespace klovi::gui::app
