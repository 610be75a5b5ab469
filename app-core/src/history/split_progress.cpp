/*
 * Words the status of a running split and of one that ended badly, choosing the sentence from the
 * piece counts and from the alternative the outcome holds. A completed split has no caption here.
 */
#include "klovi/app/history/split_progress.h"

#include <fmt/format.h>

#include <algorithm>

namespace klovi::app {

std::string SplitProgress::caption() const {
  if (current < 1) return fmt::format("Splitting into {}\u2026", total);
  // Holds the number at the total, so a report of 4 out of 3 reads "3 of 3".
  return fmt::format("Summarizing {} of {}\u2026", std::min(current, total), total);
}

std::optional<std::string> SplitFailure::caption() const {
  if (std::holds_alternative<SplitOutcome::Split>(outcome.value)) return std::nullopt;
  if (std::holds_alternative<SplitOutcome::Unavailable>(outcome.value))
    return "couldn't start: this recording's files are gone, its note is busy, or it has been "
           "split already";
  const auto& failed = std::get<SplitOutcome::Failed>(outcome.value);
  if (failed.landed < 1) return "the split didn't complete, so your note is unchanged";
  // Raises the total if more pieces landed than were expected: 3 landed with a total of 2 reads "3
  // of 3".
  return fmt::format("the split stopped after {} of {} pieces, and the original is unchanged",
                     failed.landed, std::max(failed.landed, total));
}

bool SplitFailure::opensLog() const {
  const auto* failed = std::get_if<SplitOutcome::Failed>(&outcome.value);
  return failed != nullptr && failed->logAvailable;
}

}  // namespace klovi::app
