#include "klovi/app/env/login_item_policy.h"

namespace klovi::app {

bool LoginItemPolicy::satisfies(bool wish, LoginItemState state) {
  return wish ? state == LoginItemState::enabled : state == LoginItemState::disabled;
}

LoginItemPolicy::Result LoginItemPolicy::apply(bool wish, LoginItemControlling& service) {
  // The error itself is not shown: the state read next tells whether the
  // wish took, and a wish that did not shows as the failure caption.
  if (wish) {
    (void)service.registerItem();
  } else {
    (void)service.unregisterItem();
  }
  const auto state = service.status();
  if (satisfies(wish, state)) return {state, std::nullopt};
  return {state, LoginItemFailure{.enabling = wish}};
}

bool LoginItemPolicy::isOn(LoginItemState state) { return state == LoginItemState::enabled; }

std::optional<std::string> LoginItemPolicy::caption(LoginItemState state, std::string_view place) {
  if (state != LoginItemState::requiresApproval) return std::nullopt;
  return "Klovi is turned off in the autostart folder, " + std::string(place) + ".";
}

bool LoginItemPolicy::needsSystemSettings(LoginItemState state) {
  return state == LoginItemState::requiresApproval;
}

}  // namespace klovi::app
