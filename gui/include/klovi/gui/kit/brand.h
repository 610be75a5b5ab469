// kit::Brand: the application's brand colours, and the text form they are
// written in ("#" and six hexadecimal digits).
//
// Threading: main thread (palettes belong to widgets).
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

namespace klovi::gui::kit {

struct Brand {
  // The warm accent: #d4795f, opaque.
  static QColor ember();
  // Text laid on the accent: #1a1a1a, opaque.
  static QColor onEmber();
  // Warning text for `palette`: #ffb972 when the palette is dark (its window
  // colour has a lightness under 128), else #9c4400.
  static QColor warningText(const QPalette& palette);
  // The system green of switches that are on and of "ok" marks.
  static QColor systemGreen();
  // The system orange of warnings and failures.
  static QColor systemOrange();
  // The secondary text colour of `palette`: the fallback of colorFromText().
  static QColor secondary(const QPalette& palette);
  // `palette` with its window text in the secondary colour of each colour
  // group: the active and inactive groups' own secondary colour, and the
  // disabled group's window text as it is, the ink of a disabled row's
  // texts. The way every caption takes its secondary colour, so that it
  // dims with its row or section when they are disabled, whatever state
  // they were in when it was made. Giving it twice changes nothing.
  static QPalette secondaryText(QPalette palette);

  // The colour that `text` writes, or `fallback` when it writes none: the
  // text must be exactly 7 characters starting with "#"; the six after it
  // are read as a hexadecimal number the way a scanner reads one (leading
  // spaces and one "0x" skipped, digits of either case, stopping at the
  // first other character), and need at least one digit. "#12zzzz" reads
  // as 0x12, a blue of 18.
  static QColor colorFromText(const QString& text, const QColor& fallback);
};

}  // namespace klovi::gui::kit
