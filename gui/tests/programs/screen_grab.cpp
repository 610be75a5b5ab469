// The whole screen of the X server DISPLAY names, as another client sees
// it, for the smoke tests that look at a running klovi-app:
//
//   klovi-gui-screen-grab FILE   writes FILE (PNG); exits 0, or 1 when it
//       could not, 2 on a wrong call.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  if (argc != 2) {
    std::fputs("usage: klovi-gui-screen-grab FILE\n", stderr);
    return 2;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return 1;
  return screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
