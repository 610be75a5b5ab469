#include "klovi/gui/home/active_sheet_host.h"

#include "klovi/gui/kit/focus_return.h"

namespace klovi::gui::home {

using Sheet = general::ActiveSheet;

ActiveSheetHost::ActiveSheetHost(Parts parts, Make make, std::function<bool()> presents,
                                 QObject* parent)
    : QObject(parent),
      parts_(std::move(parts)),
      make_(std::move(make)),
      presents_(std::move(presents)) {}

ActiveSheetHost::~ActiveSheetHost() {
  // Its closing must not reach a host that is going.
  if (sheet_) sheet_->disconnect(this);
  delete sheet_;
}

void ActiveSheetHost::follow() {
  const std::optional<Sheet> wanted = parts_.active();
  if (shown_ && shown_ != wanted) close();
  if (!wanted || sheet_ || !presents_()) return;
  QDialog* sheet = make_(*wanted);
  sheet_ = sheet;
  shown_ = *wanted;
  kit::returnFocusWhenClosed(*sheet);
  // Closed by the user, the sheet clears the active sheet; closed because
  // another sheet took its place, it leaves the new one be.
  connect(sheet, &QDialog::finished, this, [this, shown = *wanted] {
    if (shown_ == shown) close();
    if (parts_.active() != shown) return;
    if (shown == Sheet::tour) {
      parts_.closeTour();
    } else {
      parts_.clear();
    }
  });
  sheet->open();
}

void ActiveSheetHost::close() {
  QPointer<QDialog> sheet = sheet_;
  sheet_ = nullptr;
  shown_.reset();
  // Its finished signal finds nothing on show and the host moved on.
  if (sheet && sheet->isVisible()) sheet->close();
}

}  // namespace klovi::gui::home
