/*
 * Tracks the single open hint by id and emits changed for the widgets to follow. A dismissal by a
 * press on the hint's own button is remembered, so that activate does not reopen it at once.
 */
#include "klovi/gui/kit/info_hint_presenter.h"

namespace klovi::gui::kit {
namespace {

constexpr double kReopenGuardSeconds = 2.0;

}  // namespace

void InfoHintPresenter::activate(const QString& id) {
  if (id.isEmpty()) return;
  if (isOpen(id)) {
    closeExplicitly(id);
    return;
  }
  const double now = clock_.now();
  // Closed at 10.0, an activation at 11.5 is swallowed and one at 12.0 opens.
  const bool guarded =
      closedId_ == id && now - closedAt_ >= 0 && now - closedAt_ < kReopenGuardSeconds;
  // The guard serves one activation only.
  closedId_.reset();
  if (!guarded) openId_ = id;
  emit changed();
}

void InfoHintPresenter::dismissed(const QString& id, bool pointerWasOnTheHint) {
  if (!isOpen(id)) return;
  openId_.reset();
  if (pointerWasOnTheHint) {
    closedId_ = id;
    closedAt_ = clock_.now();
  } else {
    closedId_.reset();
  }
  emit changed();
}

void InfoHintPresenter::closeExplicitly(const QString& id) {
  if (id.isEmpty()) return;
  if (openId_ == id) openId_.reset();
  if (closedId_ == id) closedId_.reset();
  emit changed();
}

}  // namespace klovi::gui::kit
