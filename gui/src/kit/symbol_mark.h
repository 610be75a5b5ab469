// kit::SymbolMark: a symbol beside a line, read from the icon theme when
// the mark first shows. The theme's pictures come through Qt's image
// reader, which loads every image format plug-in there is; the marks of
// the home window's tabs not shown yet need not be read at the
// application's start. Until its picture comes the mark asks for the
// picture's square, so nothing around it moves as it comes. Given a
// colour, the mark is the symbol tinted() in it, at the screen's pixel
// ratio.
//
// Threading: main thread.
#pragma once

#include <QLabel>

#include "klovi/gui/kit/symbols.h"

namespace klovi::gui::kit {

class SymbolMark : public QLabel {
 public:
  SymbolMark(Symbol symbol, int side, QWidget* parent = nullptr);
  SymbolMark(Symbol symbol, int side, const QColor& colour, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  Symbol symbol_;
  int side_;
  QColor colour_;  // invalid: the theme's own colours
  bool drawn_ = false;
};

}  // namespace klovi::gui::kit
