// bench::ExposureWatch: the marker app_start_bench's yardstick windows give:
// "exposed" on standard error at their window's first exposure, as
// klovi-app gives "[app] window exposed" at its own.
//
// Threading: main thread (an event filter of the window's QWindow).
#pragma once

#include <QEvent>
#include <QObject>
#include <QWindow>
#include <cstdio>

namespace klovi::bench {

class ExposureWatch : public QObject {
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

}  // namespace klovi::bench
