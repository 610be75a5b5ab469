// The yardstick of app_start_bench: an empty Qt Widgets window that writes
// "exposed" to standard error once it is on screen, then waits to be ended.
#include <QApplication>
#include <QWidget>
#include <QWindow>

#include "support/exposure_watch.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.resize(640, 420);
  klovi::bench::ExposureWatch watch;
  window.show();
  window.windowHandle()->installEventFilter(&watch);
  return QApplication::exec();
}
