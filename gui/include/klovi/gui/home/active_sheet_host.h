// home::ActiveSheetHost: presents the active sheet its host names over one
// window, one sheet at a time. follow() opens the sheet named while the
// host presents (its window is on screen and shows sheets now), closes one
// no longer named, and lets a new case replace the sheet on show. A sheet
// the user closes clears the active sheet (the tour's through its own
// closing); one closed because another took its place, or by close(),
// leaves the active sheet be. Once a sheet has closed, the focus goes
// back to the control that had it when the sheet opened.
//
// Threading: main thread.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

#include "klovi/gui/general/active_sheet.h"

namespace klovi::gui::home {

class ActiveSheetHost : public QObject {
 public:
  // Makes the dialog of a sheet (not open yet, deleted once closed).
  using Make = std::function<QDialog*(const general::ActiveSheet&)>;

  struct Parts {
    // The sheet to show now, if any.
    std::function<std::optional<general::ActiveSheet>()> active;
    // The user closed the sheet: none is active any more; the tour: it is
    // closed.
    std::function<void()> clear;
    std::function<void()> closeTour;
  };

  ActiveSheetHost(Parts parts, Make make, std::function<bool()> presents,
                  QObject* parent = nullptr);
  // A sheet still open goes with the host, leaving the model be.
  ~ActiveSheetHost() override;

  void follow();
  // Closes the sheet on show, if any; the model keeps its active sheet.
  void close();

  // The dialog on show, or null; the case it shows.
  QDialog* sheet() const { return sheet_; }
  const std::optional<general::ActiveSheet>& shown() const { return shown_; }

 private:
  Parts parts_;
  Make make_;
  std::function<bool()> presents_;
  QPointer<QDialog> sheet_;
  std::optional<general::ActiveSheet> shown_;
};

}  // namespace klovi::gui::home
