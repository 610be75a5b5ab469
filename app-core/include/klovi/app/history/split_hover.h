// app::SplitHover: the time under the pointer on the split sheet's timeline
// bar, none while the pointer is off it. Observed on its own, so that
// following the pointer redraws only what shows the hovered boundary.
//
// Threading: main thread only.
#pragma once

#include <QObject>
#include <optional>

namespace klovi::app {

class SplitHover : public QObject {
  Q_OBJECT

 public:
  explicit SplitHover(QObject* parent = nullptr) : QObject(parent) {}

  std::optional<double> time() const { return time_; }
  // Emits timeChanged on every assignment.
  void setTime(std::optional<double> time) {
    time_ = time;
    emit timeChanged();
  }

 signals:
  void timeChanged();

 private:
  std::optional<double> time_;
};

}  // namespace klovi::app
