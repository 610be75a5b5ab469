/*
 * Holds small rules about one ledger row: when its summary model counts, whether its id can serve
 * as a marker, and what name its note is shown by.
 */
#include "klovi/library/recording_row.h"

#include <string_view>

namespace klovi::library {
namespace {

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

RecordingRow RecordingRow::withSummaryRule() && {
  // A model is named only beside a summary that succeeded; with any other status it is cleared.
  if (summaryStatus != HistorySummaryStatus::ok) summaryModel.reset();
  return std::move(*this);
}

// An id of the form "ts-digits-digits" is no marker: "ts-12-3" gives nothing, while "ts-12-3-4"
// and "ts-1a-3" come back unchanged.
std::optional<std::string> RecordingRow::ledgerMarker(const std::string& id) {
  const std::string_view text = id;
  const auto first = text.find('-');
  if (first != std::string_view::npos && text.substr(0, first) == "ts") {
    const auto second = text.find('-', first + 1);
    if (second != std::string_view::npos && text.find('-', second + 1) == std::string_view::npos &&
        allDigits(text.substr(first + 1, second - first - 1)) &&
        allDigits(text.substr(second + 1))) {
      return std::nullopt;
    }
  }
  return id;
}

std::string RecordingRow::noteDisplayName(const std::optional<std::string>& target,
                                          const std::optional<std::string>& noteTitle) {
  return std::string(noteDisplayNameView(target, noteTitle));
}

// The result views `target`, `noteTitle` or a literal, so both arguments must outlive it. The
// target wins over the title: "/notes/Plan.md/" loses its trailing slash, its folders and its
// ending, and gives "Plan".
std::string_view RecordingRow::noteDisplayNameView(const std::optional<std::string>& target,
                                                   const std::optional<std::string>& noteTitle) {
  if (target && !target->empty()) {
    std::string_view path = *target;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.ends_with(".md")) name.remove_suffix(3);
    return name;
  }
  if (noteTitle && !noteTitle->empty()) return *noteTitle;
  return "(no note)";
}

}  // namespace klovi::library
