// kit::WarningLabel: a label whose text is in Brand::warningText() of its
// own palette, recoloured whenever that palette changes (a switch between
// light and dark recolours the text already on screen).
//
// Threading: main thread.
#pragma once

#include <QLabel>

namespace klovi::gui::kit {

class WarningLabel : public QLabel {
 public:
  explicit WarningLabel(const QString& text, QWidget* parent = nullptr);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void recolour();
  bool recolouring_ = false;
};

}  // namespace klovi::gui::kit
