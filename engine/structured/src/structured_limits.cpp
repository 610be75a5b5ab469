#include "structured_limits.h"

#include <set>
#include <string>

namespace klovi::structured::StructuredLimits {

const std::set<std::string>& engineSpeakerLabels() {
  // Never destroyed: readers may run during static destruction.
  static const auto* const labels = new std::set<std::string>{"me", "others"};
  return *labels;
}

}  // namespace klovi::structured::StructuredLimits
