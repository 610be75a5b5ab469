/*
 * Turns split values into display strings: times become a clock or a rounded length, while speaker
 * labels, reason codes and note paths become short captions. Both time functions first pass their
 * input through one clamp, so NaN, infinite and negative times read as zero. An unknown speaker
 * label yields an empty string, but an unknown reason code is shown as it stands.
 */
#include "klovi/app/history/split_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace klovi::app {
namespace {

// Keeps the casts to long long in range; a finite double can be far larger than that type holds.
constexpr double kLongest = 1'000'000'000;

double shownSeconds(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  return std::min(seconds, kLongest);
}

}  // namespace

std::string SplitFormat::clock(double seconds) {
  // Rounds down, so 59.9 stays "0:59" until the minute is full.
  const auto whole = static_cast<long long>(std::floor(shownSeconds(seconds)));
  if (whole >= 3600)
    return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

std::string SplitFormat::length(double seconds) {
  const double shown = shownSeconds(seconds);
  const auto whole = static_cast<long long>(std::round(shown));
  // The unit is chosen after rounding: 59.4 gives "59s", while 59.5 rounds to 60 and gives "1
  // min".
  if (whole <= 59) return fmt::format("{}s", whole);
  const auto minutes = std::max(static_cast<long long>(std::round(shown / 60)), 1LL);
  return fmt::format("{} min", minutes);
}

std::string SplitFormat::speaker(const std::optional<std::string>& label) {
  if (label == "me") return "You";
  if (label == "others") return "Others";
  return {};
}

std::string SplitFormat::reason(std::string_view code) {
  constexpr std::string_view kSilence = "silence_gap_";
  constexpr std::string_view kDialogue = "dialogue:";
  if (code.starts_with(kSilence)) return std::string(code.substr(kSilence.size())) + " silence";
  if (code.starts_with(kDialogue)) {
    std::string_view phrase = code.substr(kDialogue.size());
    // A lone quote is both first and last character; the size test leaves it in place.
    if (phrase.size() > 1 && phrase.starts_with('\'') && phrase.ends_with('\''))
      phrase = phrase.substr(1, phrase.size() - 2);
    return "\u201C" + std::string(phrase) + "\u201D";
  }
  return std::string(code);
}

std::string SplitFormat::archiveLabel(std::string_view note) {
  while (note.size() > 1 && note.ends_with('/')) note.remove_suffix(1);
  const auto slash = note.rfind('/');
  std::string_view name = slash == std::string_view::npos ? note : note.substr(slash + 1);
  // "Weekly sync.md" loses its extension; ".hidden" has none to lose.
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return "Archive \u201C" + std::string(name) + "\u201D";
}

}  // namespace klovi::app
