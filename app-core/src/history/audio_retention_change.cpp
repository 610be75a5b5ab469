/*
 * Works out which recordings a shorter audio retention would newly delete and words the question
 * put to the user. recordingsDir() finds the folder from the settings, consequence() counts the
 * files and adds up their sizes, and the Consequence it returns renders the title and message.
 * Nothing is deleted here. An empty result means there is nothing to report, and it also covers an
 * unknown or unreadable folder.
 */
#include "klovi/app/history/audio_retention_change.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "klovi/library/env_file_reader.h"

namespace klovi::app::AudioRetentionChange {
namespace {

std::string plural(std::int64_t count, std::string_view one, std::string_view many) {
  return count == 1 ? fmt::format("1 {}", one) : fmt::format("{} {}", count, many);
}

// Rounds down before 1970 too, where a plain cast would round toward zero: half a second before
// the epoch is -1. consequence() rounds its clock the same way.
std::int64_t wholeSeconds(std::chrono::system_clock::time_point time) {
  return std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
}

// A fixed number of fraction digits, then trailing zeros (and a bare
// point) dropped: 1.50 reads 1.5, 2.00 reads 2.
std::string trimmed(double value, int digits) {
  std::string text = fmt::format("{:.{}f}", value, digits);
  // Without this check "100", formatted with no fraction digits, would be cut to "1".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

}  // namespace

std::string Consequence::title() const {
  return fmt::format("Delete {}?", plural(count, "recording", "recordings"));
}

std::string Consequence::message() const {
  // Recordings that are all empty files get no size, rather than "(Zero KB)".
  const std::string size = bytes >= 1 ? fmt::format(" ({})", formatBytes(bytes)) : "";
  return fmt::format("Keeping audio for {} deletes {}{} the next time a recording starts.",
                     plural(toDays, "day", "days"), plural(count, "recording", "recordings"), size);
}

// KLOVI_AUDIO_DIR is used as it stands and wins; an empty value counts as unset. Otherwise the
// folder lies under KLOVI_NOTES_DIR, less one trailing slash: "/n/" gives "/n/.recordings".
std::optional<std::string> recordingsDir(const std::map<std::string, std::string>& env) {
  if (const auto audio = env.find("KLOVI_AUDIO_DIR");
      audio != env.end() && !audio->second.empty()) {
    return audio->second;
  }
  if (const auto notes = env.find("KLOVI_NOTES_DIR");
      notes != env.end() && !notes->second.empty()) {
    std::string_view folder = notes->second;
    if (folder.ends_with('/')) folder.remove_suffix(1);
    return std::string(folder) + "/.recordings";
  }
  return std::nullopt;
}

std::optional<std::string> recordingsDir(platform::FileSystem& fs, const std::string& configEnvPath,
                                         std::string_view home, library::RefusalLog& refusals) {
  return recordingsDir(library::EnvFileReader::parse(fs, configEnvPath, home, refusals));
}

// A `from` of zero or less means no limit, so 0 to 30 is a lowering, while 30 to 0 and 30 to 30
// are not.
bool isLowering(std::int64_t from, std::int64_t to) { return to >= 1 && (from <= 0 || from > to); }

bool sweepEligible(std::int64_t ageSeconds, std::int64_t retentionDays) {
  // Below one day nothing expires. The upper bound keeps the multiplication below from
  // overflowing.
  if (retentionDays < 1 ||
      retentionDays > std::numeric_limits<std::int64_t>::max() / kSecondsPerDay) {
    return false;
  }
  // Strictly greater: a file aged exactly retentionDays is kept, and one second more makes it
  // eligible.
  return ageSeconds > retentionDays * kSecondsPerDay;
}

std::optional<Consequence> consequence(platform::FileSystem& fs,
                                       const std::optional<std::string>& recordingsDir,
                                       std::int64_t from, std::int64_t to, double now) {
  if (!isLowering(from, to) || !recordingsDir) return std::nullopt;
  auto entries = fs.listDirectory(*recordingsDir);
  if (!entries) return std::nullopt;
  // Whole seconds, rounded down; a clock beyond 64-bit seconds counts as
  // their end rather than overflowing the conversion.
  const double floored = std::floor(now);
  // Casting a double outside the 64-bit range is undefined, so the limits sit just inside it, at
  // 9.2e18 against about 9.22e18. NaN and the infinities become 0.
  const std::int64_t nowSeconds = !std::isfinite(floored) ? 0
                                  : floored >= 9.2e18     ? std::numeric_limits<std::int64_t>::max()
                                  : floored <= -9.2e18    ? std::numeric_limits<std::int64_t>::min()
                                                          : static_cast<std::int64_t>(floored);
  Consequence result{from, to, 0, 0};
  for (const platform::DirEntry& entry : *entries) {
    if (!entry.name.ends_with(".m4a")) continue;
    // lstat does not follow links, so a symbolic link named like a recording is not a regular file
    // and is skipped.
    auto status = fs.lstat(*recordingsDir + "/" + entry.name);
    if (!status || !status->isRegular()) continue;
    const std::int64_t modified = wholeSeconds(status->modified);
    // An age that does not fit (a clock or a modification time at the ends
    // of the range) is left out rather than wrapped around.
    std::int64_t age = 0;
    if (__builtin_sub_overflow(nowSeconds, modified, &age)) continue;
    // Only files the change itself affects count. From 30 days to 7, a file 10 days old counts,
    // one 3 days old is kept, and one 40 days old was already due under the old limit.
    if (!sweepEligible(age, to) || sweepEligible(age, from)) continue;
    ++result.count;
    const auto size = static_cast<std::int64_t>(
        std::min<std::uint64_t>(status->size, std::numeric_limits<std::int64_t>::max()));
    // On overflow the builtin has already stored the wrapped sum, so the total is set again to the
    // largest value.
    if (__builtin_add_overflow(result.bytes, size, &result.bytes)) {
      result.bytes = std::numeric_limits<std::int64_t>::max();
    }
  }
  if (result.count == 0) return std::nullopt;
  return result;
}

std::string formatBytes(std::int64_t bytes) {
  if (bytes == 0) return "Zero KB";
  const bool negative = bytes < 0;
  const double magnitude = std::fabs(static_cast<double>(bytes));
  const std::string sign = negative ? "-" : "";
  if (magnitude < 1000) {
    return fmt::format("{}{} {}", sign, static_cast<long long>(magnitude),
                       magnitude == 1 ? "byte" : "bytes");
  }
  // Kilobytes without a fraction, megabytes with one digit, larger units
  // with two; a value that rounds up to 1,000 moves to the next unit.
  static constexpr std::array<std::string_view, 6> kUnits = {"KB", "MB", "GB", "TB", "PB", "EB"};
  static constexpr std::array<int, 6> kDigits = {0, 1, 2, 2, 2, 2};
  std::size_t unit = 0;
  double value = magnitude / 1000;
  // The rounded value picks the unit: 999,600 bytes is 999.6 KB, which would print as 1000, so it
  // moves on to 0.9996 MB and reads "1 MB".
  while (unit + 1 < kUnits.size()) {
    const double scale = std::pow(10.0, kDigits[unit]);
    if (std::round(value * scale) / scale < 1000) break;
    value /= 1000;
    ++unit;
  }
  return fmt::format("{}{} {}", sign, trimmed(value, kDigits[unit]), kUnits[unit]);
}

}  // namespace klovi::app::AudioRetentionChange
