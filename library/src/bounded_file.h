// Bounded reads of the small files under the state folder, and the
// key=value lines they hold. Private to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/file.h"
#include "klovi/platform/file_system.h"

namespace klovi::library::internal {

struct BoundedBytes {
  std::string bytes;
  platform::FileStatus status;  // of the opened file, taken before reading
};

// The bytes of the regular file at `path`, opened without blocking and
// without following a symbolic link in the last component: none when the
// open fails, the object is not a regular file, it is above `cap` bytes
// when opened, a read fails, or it grew past `cap` while read.
std::optional<BoundedBytes> readBounded(platform::FileSystem& fs, const std::string& path,
                                        std::size_t cap);

enum class RepeatedKey { firstWins, lastWins };

// `key=value` lines: invalid UTF-8 replaced, split at LF (CR stays in the
// line), empty lines and lines without "=" dropped, the first "=" splitting
// key from value, nothing trimmed or unquoted.
std::map<std::string, std::string> keyValueLines(std::string_view bytes, RepeatedKey repeated);

// A decimal signed 32-bit integer: an optional "+" or "-", then one or more
// ASCII digits and nothing else, without overflow.
std::optional<std::int32_t> parseInt32(std::string_view text);

// 1 to `maxDigits` ASCII digits and nothing else, as a number.
std::optional<std::uint64_t> parseDigits(std::string_view text, std::size_t maxDigits);

}  // namespace klovi::library::internal
