// A bare status item for the menu-bar helper's CPU benchmark: one
// QSystemTrayIcon with an icon, a hover text and a menu of nine rows,
// shown and left alone. Prints "shown" once it is.
#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QMenu menu;
  for (const char* title : {"Idle", "Start recording", "Stop recording", "Open transcription log",
                            "Show recording timer", "Open Klovi", "Quit Klovi"}) {
    menu.addAction(QString::fromUtf8(title));
  }
  QPixmap pixmap(36, 36);
  pixmap.fill(Qt::gray);
  QSystemTrayIcon tray{QIcon(pixmap)};
  tray.setToolTip(QStringLiteral("Idle"));
  tray.setContextMenu(&menu);
  tray.show();
  std::puts("shown");
  std::fflush(stdout);
  return app.exec();
}
