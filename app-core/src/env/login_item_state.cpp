/*
 * Converts login item states to and from their text names and words the caption for a wish that
 * didn't take.
 */
#include "klovi/app/env/login_item_state.h"

namespace klovi::app {

std::string_view rawValue(LoginItemState state) {
  switch (state) {
    case LoginItemState::enabled:
      return "enabled";
    case LoginItemState::disabled:
      return "disabled";
    case LoginItemState::requiresApproval:
      return "requiresApproval";
    case LoginItemState::unknown:
      return "unknown";
  }
  // Reached only by a value outside the enumerators, since each named case returns above.
  return "unknown";
}

// Searches with rawValue(), so the two directions can't disagree. The match is exact: "Enabled"
// gives none. A new state must be added to this list too.
std::optional<LoginItemState> loginItemStateFromRaw(std::string_view raw) {
  for (const auto state : {LoginItemState::enabled, LoginItemState::disabled,
                           LoginItemState::requiresApproval, LoginItemState::unknown}) {
    if (rawValue(state) == raw) return state;
  }
  return std::nullopt;
}

std::string LoginItemFailure::caption(std::string_view place) const {
  const std::string folder = "the autostart folder, " + std::string(place) + ".";
  return enabling ? "This computer wouldn\u2019t add Klovi to the programs started at login. Add "
                    "it in " +
                        folder
                  : "This computer wouldn\u2019t remove Klovi from the programs started at login. "
                    "Remove it in " +
                        folder;
}

}  // namespace klovi::app
