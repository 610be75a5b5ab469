/*
 * Holds at most one pending focus target; every request gets the next nonce, so a consumer holding
 * an older nonce cannot clear a newer target.
 */
#include "klovi/app/settings/settings_focus_coordinator.h"

namespace klovi::app {

void SettingsFocusCoordinator::request(std::string id) {
  ++issued_;
  target_ = SettingsFocusTarget{std::move(id), issued_};
  emit targetChanged();
}

bool SettingsFocusCoordinator::consume(int nonce) {
  if (!target_ || target_->nonce != nonce) return false;
  target_.reset();
  emit targetChanged();
  return true;
}

void SettingsFocusCoordinator::clear() {
  if (!target_) return;
  target_.reset();
  emit targetChanged();
}

}  // namespace klovi::app
