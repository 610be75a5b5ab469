// The yardstick of app_start_bench: an empty Qt Widgets window that writes
// "exposed" to standard error once it is on screen, then waits to be ended.
#include <QApplication>
#include <QWidget>
#include <QWindow>
#include <cstdio>

namespace {

class Watch : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* window = qobject_cast<QWindow*>(watched);
    if (!said_ && window && event->type() == QEvent::Expose && window->isExposed()) {
      said_ = true;
      std::fputs("exposed\n", stderr);
      std::fflush(stderr);
    }
    return false;
  }

 private:
  bool said_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.resize(640, 420);
  Watch watch;
  window.show();
  window.windowHandle()->installEventFilter(&watch);
  return QApplication::exec();
}
