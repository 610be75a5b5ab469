// kit::WrappedLabel: a word-wrapped label that keeps its height for the
// last few widths it was asked about while nothing it is measured by
// changes. A layout asks again for the same width after every change
// anywhere in the window, and each answer of a plain QLabel lays the text
// out, and shapes it, anew. Its text is measured as kit::LabelMeasure
// measures: a rich text once per measure, a plain one shaped once. The
// sizes it answers are a plain QLabel's.
//
// Threading: main thread.
#pragma once

#include <QLabel>
#include <QSize>
#include <QString>

#include "kit/label_measure.h"

namespace klovi::gui::kit {

class WrappedLabel : public QLabel {
 public:
  explicit WrappedLabel(QWidget* parent = nullptr);
  explicit WrappedLabel(const QString& text, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  int heightForWidth(int width) const override;

 protected:
  // A new style or font the measure cannot see (its metrics) drops what
  // was kept.
  void changeEvent(QEvent* event) override;
  // What the label is measured by, for a painter that draws from the
  // measure's document.
  LabelMeasure& measure() const { return measure_; }

 private:
  mutable LabelMeasure measure_{*this};
};

}  // namespace klovi::gui::kit
