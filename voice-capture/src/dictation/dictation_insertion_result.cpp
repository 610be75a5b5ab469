#include "klovi/voice/dictation/dictation_insertion_result.h"

namespace klovi::voice {

std::optional<std::string> DictationInsertionReport::fellThroughSummary() const {
  if (fellThrough.empty()) return std::nullopt;
  std::string summary;
  for (const auto failed : fellThrough) {
    if (!summary.empty()) summary += " and ";
    if (failed == DictationInsertionStrategy::accessibility) {
      summary += "Accessibility didn't land in " + target.appName;
    } else {
      summary += std::string(rawValue(failed)) + " failed";
    }
  }
  switch (strategy) {
    case DictationInsertionStrategy::paste:
      summary += ", pasted instead";
      break;
    case DictationInsertionStrategy::accessibility:
      summary += ", inserted via Accessibility instead";
      break;
    case DictationInsertionStrategy::typing:
      summary += ", typed instead";
      break;
  }
  return summary;
}

}  // namespace klovi::voice
