#include "klovi/gui/app/app_icon.h"

#include <QFileInfo>

#include "klovi/platform/file_util.h"

namespace klovi::gui::app {

QIcon appIcon(const std::string& executablePath) {
  const std::string prefix = platform::parentPath(platform::parentPath(executablePath));
  const std::string root = platform::joinPath(prefix, "share/icons/hicolor");
  QIcon icon;
  for (const int size : kIconSizes) {
    const std::string side = std::to_string(size);
    const QString png =
        QString::fromStdString(platform::joinPath(root, side + "x" + side + "/apps/klovi.png"));
    if (QFileInfo(png).isFile()) icon.addFile(png, QSize(size, size));
  }
  if (!icon.isNull()) return icon;
  return QIcon::fromTheme(QStringLiteral("klovi"));
}

}  // namespace klovi::gui::app
