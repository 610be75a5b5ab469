// The walkthrough steps' running text: a label of plain text that wraps,
// its font scaled from the window's, in the secondary colour for the
// lines that stand back.
//
// Threading: main thread.
#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace klovi::gui::walkthrough::internal {

QLabel* paragraph(const QString& text, double scale, bool secondary, QWidget* parent);

}  // namespace klovi::gui::walkthrough::internal
