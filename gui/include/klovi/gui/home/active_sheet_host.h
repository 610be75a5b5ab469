// home::ActiveSheetHost: presents the application model's active sheet
// over one window, one sheet at a time. follow() opens the sheet the model
// names while the host presents (its window is on screen and shows sheets
// now), closes one the model no longer names, and lets a new case replace
// the sheet on show. A sheet the user closes clears the active sheet (the
// tour's through closeTour); one closed because another took its place, or
// by close(), leaves the model be. Once a sheet has closed, the focus goes
// back to the control that had it when the sheet opened.
//
// Threading: main thread.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

#include "klovi/gui/app/app_model.h"
#include "klovi/gui/general/active_sheet.h"

namespace klovi::gui::home {

class ActiveSheetHost : public QObject {
 public:
  // Makes the dialog of a sheet (not open yet, deleted once closed).
  using Make = std::function<QDialog*(const general::ActiveSheet&)>;

  // Requires: `model` outlives the host.
  ActiveSheetHost(app::AppModel& model, Make make, std::function<bool()> presents,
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
  app::AppModel& model_;
  Make make_;
  std::function<bool()> presents_;
  QPointer<QDialog> sheet_;
  std::optional<general::ActiveSheet> shown_;
};

}  // namespace klovi::gui::home
