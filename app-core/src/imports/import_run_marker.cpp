/*
 * Mints markers whose second never goes backwards, even if the clock does. Up to 1000 share a
 * second; the next one borrows the following second.
 */
#include "klovi/app/imports/import_run_marker.h"

#include <fmt/format.h>

#include <algorithm>

#include "klovi/platform/clock.h"

namespace klovi::app {

ImportRunMarker::Minted ImportRunMarker::mint(std::chrono::system_clock::time_point now) {
  const std::int64_t second = platform::unixSeconds(now);
  std::int64_t chosen = std::max(second, lastSecond_);
  if (lastSecond_ < second) {
    place_ = 0;
  } else if (++place_ > 999) {
    ++chosen;
    place_ = 0;
  }
  lastSecond_ = chosen;
  // Pid 42 at place 3 gives 42003.
  return {fmt::format("IMPORT_{}_{}", chosen, place_ + static_cast<std::int64_t>(pid_) * 1000),
          chosen};
}

}  // namespace klovi::app
