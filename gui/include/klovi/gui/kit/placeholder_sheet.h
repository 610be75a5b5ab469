// kit::PlaceholderSheet: stands in for a sheet whose screen has not been
// built yet: a window-modal dialog over its parent's window, with the
// sheet's name as its title and accessible name, one line for each thing
// the sheet would show (each read by its text; the first, in bold, heads
// the sheet) and a Close button
// (accessible name "Close") that rejects the dialog. Once closed it deletes
// itself; open() shows it without waiting for it.
//
// Threading: main thread.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

namespace klovi::gui::kit {

class PlaceholderSheet : public QDialog {
 public:
  // Requires: `parent` is not null (the sheet is modal to its window).
  PlaceholderSheet(const QString& name, const QStringList& lines, QWidget* parent);

 protected:
  // Tab follows the reading order (kit/reading_order.h).
  bool focusNextPrevChild(bool next) override;
};

}  // namespace klovi::gui::kit
