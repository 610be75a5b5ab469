#include "klovi/voice/quick_notes/armed_status_line.h"

#include <limits>

#include "klovi/recorder/armed_lines.h"

namespace klovi::voice::armed {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A run of ASCII digits as a positive 32-bit number; none when it is zero or
// too large (the run may be long: overflow is caught, not wrapped).
std::optional<std::int32_t> positivePid(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  }
  if (value <= 0) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::size_t digitRun(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && isDigit(text[end])) ++end;
  return end - from;
}

}  // namespace

std::optional<std::int32_t> armedPid(std::string_view line) {
  const std::string_view prefix = recorder::kArmedPrefix;
  if (!line.starts_with(prefix)) return std::nullopt;
  const std::size_t digits = digitRun(line, prefix.size());
  if (prefix.size() + digits != line.size()) return std::nullopt;
  return positivePid(line.substr(prefix.size()));
}

std::optional<std::int32_t> readyPid(std::string_view line) {
  if (line.starts_with("[quicknote]")) return std::nullopt;
  const std::string_view prefix = recorder::kReadyPrefix;
  for (std::size_t at = line.find(prefix); at != std::string_view::npos;
       at = line.find(prefix, at + 1)) {
    const std::size_t start = at + prefix.size();
    const std::size_t digits = digitRun(line, start);
    // The first place with digits is the match; a bad number there is no
    // ready line, even when a later place would have parsed.
    if (digits > 0) return positivePid(line.substr(start, digits));
  }
  return std::nullopt;
}

std::optional<std::string> releasedReason(std::string_view line) {
  if (!line.starts_with(recorder::kReleasedPrefix)) return std::nullopt;
  return std::string(line);
}

}  // namespace klovi::voice::armed

namespace klovi::voice::armed {

std::optional<std::int32_t> readyPidInLog(std::string_view log) {
  std::size_t end = log.size();
  while (end > 0) {
    const std::size_t newline = log.rfind('\n', end - 1);
    const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    if (auto pid = readyPid(log.substr(start, end - start))) return pid;
    if (newline == std::string_view::npos) break;
    end = newline;
  }
  return std::nullopt;
}

}  // namespace klovi::voice::armed
