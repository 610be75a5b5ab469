// The screens' text in sizes of their own: a font scaled from another, and
// the wrapping label of plain text that their titles and paragraphs are.
#pragma once

#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace klovi::gui::kit {

// `font` at `factor` times its point size.
QFont scaledFont(QFont font, double factor);

// A label of `text` as plain text (markup in it shows as written), wrapping
// at its width, in its parent's font at `scale` times its size.
QLabel* textLabel(const QString& text, double scale, QWidget* parent);

}  // namespace klovi::gui::kit
