#include "bounded_file.h"

#include <limits>

#include "klovi/platform/unicode.h"

namespace klovi::library::internal {

std::optional<BoundedBytes> readBounded(platform::FileSystem& fs, const std::string& path,
                                        std::size_t cap) {
  // Non-blocking, so a FIFO at the path cannot stall a caller that polls.
  auto file = fs.open(path, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) return std::nullopt;
  auto status = (*file)->stat();
  if (!status || !status->isRegular() || status->size > cap) return std::nullopt;
  // Reading asks for a buffer of the requested size, so ask for what the
  // file holds (one byte more shows growth); only a file that grew while
  // read is read again against the cap. Status files are read every second
  // and are far below their caps.
  auto bytes = (*file)->readAll(static_cast<std::size_t>(status->size) + 1);
  if (bytes && bytes->size() > status->size) bytes = (*file)->readAll(cap + 1);
  if (!bytes || bytes->size() > cap) return std::nullopt;
  return BoundedBytes{std::move(*bytes), *status};
}

std::map<std::string, std::string> keyValueLines(std::string_view bytes, RepeatedKey repeated) {
  const std::string text = platform::unicode::repairedUtf8(bytes);
  std::map<std::string, std::string> values;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(line.substr(0, eq));
    std::string value(line.substr(eq + 1));
    if (repeated == RepeatedKey::lastWins) {
      values.insert_or_assign(std::move(key), std::move(value));
    } else {
      values.try_emplace(std::move(key), std::move(value));
    }
  }
  return values;
}

std::optional<std::int32_t> parseInt32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a magnitude so INT32_MIN parses and one past either end
  // does not.
  std::int64_t magnitude = 0;
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT32_MIN) : INT32_MAX;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::optional<std::uint64_t> parseDigits(std::string_view text, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace klovi::library::internal
