/*
 * Tells recording and import markers apart by shape alone: a fixed prefix, then two digit groups
 * joined by an underscore, with nothing after them.
 */
#include "klovi/app/imports/run_marker.h"

#include <algorithm>

namespace klovi::app {
namespace {

// Empty text is refused, so "IMPORT__5" fails.
bool digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// <digits>_<digits>, whole.
bool twoNumbers(std::string_view text) {
  const auto underscore = text.find('_');
  // The split is at the first underscore, so in "1_2_3" the rest, "2_3", fails the digit check.
  return underscore != std::string_view::npos && digits(text.substr(0, underscore)) &&
         digits(text.substr(underscore + 1));
}

}  // namespace

bool RunMarker::isRecording(std::string_view marker) {
  constexpr std::string_view kPrefix = "TRANSCRIPT_PENDING_";
  constexpr std::string_view kJoined = "JOINED_";
  if (!marker.starts_with(kPrefix)) return false;
  marker.remove_prefix(kPrefix.size());
  // "JOINED_" is optional and accepted once.
  if (marker.starts_with(kJoined)) marker.remove_prefix(kJoined.size());
  return twoNumbers(marker);
}

bool RunMarker::isImport(std::string_view marker) {
  constexpr std::string_view kPrefix = "IMPORT_";
  return marker.starts_with(kPrefix) && twoNumbers(marker.substr(kPrefix.size()));
}

}  // namespace klovi::app
