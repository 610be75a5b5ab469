// app::LoginItemState: where the application's login item stands, and
// LoginItemFailure: a wish to switch it that did not take.
//
// Plain values; use from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klovi::app {

enum class LoginItemState {
  enabled,           // starts at login
  disabled,          // does not
  requiresApproval,  // waiting for the user's approval (never on Linux)
  unknown,           // the state cannot be told
};

// "enabled", "disabled", "requiresApproval", "unknown".
std::string_view rawValue(LoginItemState state);
// The state of a raw value; none for any other text.
std::optional<LoginItemState> loginItemStateFromRaw(std::string_view raw);

struct LoginItemFailure {
  bool enabling = false;  // the failed wish was to turn the item on

  // The sentence shown under the switch; `place` is where login items are
  // managed (LoginItemControlling::settingsPlace()).
  std::string caption(std::string_view place) const;

  friend bool operator==(const LoginItemFailure&, const LoginItemFailure&) = default;
};

}  // namespace klovi::app
