// Small helpers shared by the staging ledger, sweep and watch and the hub
// snapshot resolver: time stamps, path and text trimming.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace klovi::engine::staging_internal {

// Seconds since 1970 of a timespec-like pair, the nanoseconds as a fraction.
inline double secondsOf(std::int64_t sec, std::int64_t nsec) {
  return static_cast<double>(sec) + static_cast<double>(nsec) / 1e9;
}

// The parent folder of an absolute or relative path ("." for a bare name).
std::string parentOf(const std::string& path);

// The last component of a path.
std::string lastComponent(const std::string& path);

// `text` without ASCII white space (space, tab, line feed, carriage return,
// vertical tab, form feed) at either end.
std::string trimmed(std::string_view text);

}  // namespace klovi::engine::staging_internal
