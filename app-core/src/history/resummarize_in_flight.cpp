#include "klovi/app/history/resummarize_in_flight.h"

#include "klovi/app/history/resummarize_target.h"
#include "klovi/app/history/standardized_path.h"

namespace klovi::app {

std::string ResummarizeInFlight::key(std::string_view target, std::string_view home) {
  // The remainder of a delivered note's key is an id, never a path: "/../"
  // inside it must not fold two keys into one.
  if (target.starts_with(ResummarizeTarget::kAppleNotesKeyPrefix) ||
      target.starts_with(ResummarizeTarget::kNotionKeyPrefix))
    return std::string(target);
  return standardizedPath(target, home);
}

bool ResummarizeInFlight::begin(const std::string& entryId, std::string_view target) {
  std::string normalized = key(target, home);
  if (entries.contains(entryId) || targets.contains(normalized)) return false;
  entries.insert(entryId);
  targets.insert(std::move(normalized));
  return true;
}

void ResummarizeInFlight::end(const std::string& entryId, std::string_view target) {
  if (entries.erase(entryId) == 0) return;
  targets.erase(key(target, home));
}

bool ResummarizeInFlight::isRunning(const std::string& entryId) const {
  return entries.contains(entryId);
}

bool ResummarizeInFlight::isBusy(std::string_view target) const {
  return targets.contains(key(target, home));
}

}  // namespace klovi::app
