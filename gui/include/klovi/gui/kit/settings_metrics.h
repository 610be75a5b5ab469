// kit::SettingsMetrics: the measures settings screens share beyond their
// rows: the scroller gutter the home window's content column leaves for
// its scroll bar, and how wide a menu picker sits in a row.
//
// Threading: main thread (the gutter asks the application's style).
#pragma once

#include <optional>

class QWidget;

namespace klovi::gui::kit {

struct SettingsMetrics {
  // The width of a vertical scroll bar in the application's style, asked
  // once, on first use, and kept for the rest of the process.
  // Requires: a QApplication exists.
  static int scrollerGutter();
  // The home window's content column: 591 less the scroller gutter.
  static int contentColumnWidth();
  // A menu picker in a settings row: exactly `width` wide (its height
  // unchanged) with one, or held at its own ideal size in both directions
  // without one, so a row never stretches it.
  static void fitPicker(QWidget* picker, std::optional<int> width);
};

}  // namespace klovi::gui::kit
