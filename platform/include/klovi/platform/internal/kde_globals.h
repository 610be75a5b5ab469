// The one value the platform reads of KDE's `kdeglobals` (an INI-like
// document of KConfig's: "[Group]" lines, "Key=Value" lines, "#" comments).
//
// Threading: pure.
#pragma once

#include <optional>
#include <string_view>

namespace klovi::platform::internal {

// The number `AnimationDurationFactor` holds in the `[KDE]` group of the
// kdeglobals document `text` (the key's last line there wins; the key
// marked with flags, "AnimationDurationFactor[$i]", counts too, and spaces
// around the key and the value do not); none when the group has no such
// line or its value is no number.
std::optional<double> kdeAnimationDurationFactor(std::string_view text);

}  // namespace klovi::platform::internal
