#include "klovi/platform/output_volume.h"

#include <algorithm>
#include <cmath>

namespace klovi::platform {

float unitClamp(float value) {
  if (!std::isfinite(value)) return 0;
  return std::clamp(value, 0.0f, 1.0f);
}

namespace TaperSchedule {

std::vector<float> levels(float from, float to, int steps) {
  from = unitClamp(from);
  to = unitClamp(to);
  if (from == to) return {};
  const int n = std::clamp(steps, 1, maxSteps);
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(n));
  // In 32-bit arithmetic, in this order, so every implementation lands on
  // the same intermediate levels.
  for (int i = 1; i <= n; ++i) {
    const float level = from + ((to - from) * static_cast<float>(i)) / static_cast<float>(n);
    out.push_back(unitClamp(level));
  }
  out.back() = to;
  return out;
}

double interval(double duration, int steps) {
  if (!(duration > 0) || !std::isfinite(duration)) return 0;
  return duration / static_cast<double>(std::max(steps, 1));
}

}  // namespace TaperSchedule

}  // namespace klovi::platform
