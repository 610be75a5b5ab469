/*
 * Formats a count of seconds as minutes and two-digit seconds: 65 gives "1:05", 3600 gives
 * "60:00", negatives give "0:00".
 */
#include "klovi/voice/capture/hud_view_state.h"

#include <algorithm>

namespace klovi::voice {

std::string HUDViewState::formatElapsed(std::int64_t seconds) {
  const std::int64_t s = std::max<std::int64_t>(seconds, 0);
  const std::int64_t rest = s % 60;
  return std::to_string(s / 60) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

}  // namespace klovi::voice
