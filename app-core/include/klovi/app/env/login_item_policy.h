// app::LoginItemPolicy: what a wish to start (or not start) at login means
// for a login item's state, and how applying it went.
//
// Pure decisions, plus apply(), which drives the given service; main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/env/login_item_controlling.h"
#include "klovi/app/env/login_item_state.h"

namespace klovi::app {

class LoginItemPolicy {
 public:
  LoginItemPolicy() = delete;

  struct Result {
    LoginItemState state;
    std::optional<LoginItemFailure> failure;

    friend bool operator==(const Result&, const Result&) = default;
  };

  // True for on with enabled and off with disabled; nothing else satisfies
  // a wish.
  static bool satisfies(bool wish, LoginItemState state);
  // Registers (on) or unregisters (off), whatever the state; the service's
  // error is dropped. The state is then read again: a state that does not
  // satisfy the wish comes with the failure for it.
  static Result apply(bool wish, LoginItemControlling& service);
  static bool isOn(LoginItemState state);
  // The approval caption for requiresApproval, naming `place` (where login
  // items are managed), none for the others.
  static std::optional<std::string> caption(LoginItemState state, std::string_view place);
  static bool needsSystemSettings(LoginItemState state);
};

}  // namespace klovi::app
