// The application that should receive dictated text, what the system says
// about secure keyboard entry at one moment, and the policy that turns the
// two into a refusal (or lets the insertion go ahead).
//
// Plain values and a pure function; any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <variant>

namespace klovi::voice {

// The name used wherever an application's name is unknown.
inline constexpr const char* kTheFrontApp = "the front app";

struct DictationInsertionTarget {
  std::string appName = kTheFrontApp;
  std::optional<std::string> bundleID = std::nullopt;
  std::optional<pid_t> pid = std::nullopt;

  bool operator==(const DictationInsertionTarget&) const = default;
};

struct SecureInputState {
  // Secure keyboard entry is on somewhere in the session.
  bool processWideEnabled = false;
  std::optional<pid_t> holderPID = std::nullopt;
  std::optional<std::string> holderName = std::nullopt;
  // Whether the focused element is a password field; absent: unknown.
  std::optional<bool> focusedElementIsSecure = std::nullopt;
  std::optional<pid_t> focusedPID = std::nullopt;

  // Off, nothing else known.
  static SecureInputState clear() { return {}; }
  bool operator==(const SecureInputState&) const = default;
};

// Why secure input blocks an insertion.
struct SecureFocusedField {
  std::string app;
  bool operator==(const SecureFocusedField&) const = default;
};
struct SecureFrontApp {
  std::string app;
  bool operator==(const SecureFrontApp&) const = default;
};
struct SecureSystemWide {
  std::optional<std::string> holder;
  bool operator==(const SecureSystemWide&) const = default;
};
using SecureInputCause = std::variant<SecureFocusedField, SecureFrontApp, SecureSystemWide>;

namespace secure_input_policy {

// The cause that forbids inserting into `target` under `state`, or nothing
// when the insertion may go ahead. A known password field always refuses; a
// known ordinary field of the target itself always allows; otherwise secure
// input that is on refuses unless it is known to be held by another process
// than the target.
std::optional<SecureInputCause> refusal(const SecureInputState& state,
                                        const std::optional<DictationInsertionTarget>& target);

}  // namespace secure_input_policy

}  // namespace klovi::voice
