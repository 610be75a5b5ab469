/*
 * Words the fallbacks of one successful insertion: the strategies that failed, joined with " and
 * ", then the one that worked. Returns nullopt when nothing failed, so a caller can leave the
 * aside out altogether.
 */
#include "klovi/voice/dictation/dictation_insertion_result.h"

namespace klovi::voice {

std::optional<std::string> DictationInsertionReport::fellThroughSummary() const {
  if (fellThrough.empty()) return std::nullopt;
  std::string summary;
  for (const auto failed : fellThrough) {
    if (!summary.empty()) summary += " and ";
    if (failed == DictationInsertionStrategy::accessibility) {
      summary += "Accessibility didn't land in " + target.appName;
    } else if (failed == DictationInsertionStrategy::typing && partly) {
      // With 12 of 40 characters typed and paste finishing the job, the result is "typing stopped
      // after 12 of 40 characters, pasted the rest instead".
      summary += "typing stopped after " + std::to_string(partly->typed) + " of " +
                 std::to_string(partly->total) + " characters";
    } else {
      summary += std::string(rawValue(failed)) + " failed";
    }
  }
  // After typing that stopped part-way, the strategy that worked put in
  // only what typing had not.
  const std::string what = partly ? " the rest" : "";
  switch (strategy) {
    case DictationInsertionStrategy::paste:
      summary += ", pasted" + what + " instead";
      break;
    case DictationInsertionStrategy::accessibility:
      summary += ", inserted" + what + " via Accessibility instead";
      break;
    case DictationInsertionStrategy::typing:
      summary += ", typed" + what + " instead";
      break;
  }
  return summary;
}

}  // namespace klovi::voice
