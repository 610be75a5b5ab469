// kit::PrimaryButton: the one primary action of a window, sheet or card: a
// rounded button filled with Brand::ember(). Its label is Brand::onEmber()
// while the button is enabled in the active window, and the palette's
// button text otherwise.
//
// Threading: main thread.
#pragma once

#include <QColor>
#include <QPushButton>

namespace klovi::gui::kit {

class PrimaryButton : public QPushButton {
 public:
  explicit PrimaryButton(const QString& text, QWidget* parent = nullptr);

  // The colour the label is drawn in now.
  QColor labelColour() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
};

}  // namespace klovi::gui::kit
