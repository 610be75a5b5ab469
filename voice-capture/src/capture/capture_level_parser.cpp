/*
 * Turns the small level record a recorder writes into a meter height between 0 and 1, or no value
 * when there is no usable record. Reading checks the file and parses the raw amplitude before it
 * looks at the record's age, so a malformed old record gives no value rather than 0. Nothing is
 * kept between calls.
 */
#include "klovi/voice/capture/capture_level_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "klovi/platform/unicode.h"

namespace klovi::voice {
namespace {

constexpr std::size_t kMaxBytes = 4096;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::optional<double> CaptureLevelParser::readLevel(platform::FileSystem& fs,
                                                    const std::string& levelPath,
                                                    std::chrono::system_clock::time_point now,
                                                    double maxAge) {
  // Non-blocking so a pipe planted at the path cannot hold the main thread;
  // the file closes with its handle on every way out.
  auto file = fs.open(levelPath, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) return std::nullopt;
  const auto status = (*file)->stat();
  // Asked of the open handle, so the answers belong to the very file read next. A file of exactly
  // 4096 bytes passes; one byte more is refused, not cut short.
  if (!status || !status->isRegular() || status->size > kMaxBytes) return std::nullopt;
  const auto bytes = (*file)->read(kMaxBytes);
  if (!bytes || bytes->empty() || !platform::unicode::isValidUtf8(*bytes)) return std::nullopt;
  const std::optional<double> amplitude = parseLevelRecord(*bytes);
  if (!amplitude) return std::nullopt;

  const double age = std::chrono::duration<double>(now - status->modified).count();
  // A recorder that stopped writing, or silence, is a meter at rest, not a
  // missing one.
  if (age > maxAge || !(*amplitude > 0)) return 0.0;
  return displayLevel(*amplitude);
}

std::optional<double> CaptureLevelParser::parseLevelRecord(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  if (!text.starts_with(recordTag) || text.size() <= recordTag.size() ||
      text[recordTag.size()] != ' ') {
    return std::nullopt;
  }
  text.remove_prefix(recordTag.size() + 1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  const auto end = std::find_if(text.begin(), text.end(), isSpace);
  std::string_view number(text.begin(), end);
  // from_chars takes no leading plus sign, so one is dropped here. It does accept inf and nan,
  // which the finite test below turns away.
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
  if (!std::isfinite(value) || value < 0) return std::nullopt;
  return std::min(value, 1.0);
}

double CaptureLevelParser::displayLevel(double rawAmplitude) {
  // The square root lifts quiet sound: 0.04 shows as 0.2 and 0.25 as 0.5.
  return rawAmplitude > 0 ? std::min(std::sqrt(rawAmplitude), 1.0) : 0.0;
}

}  // namespace klovi::voice
