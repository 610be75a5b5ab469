/*
 * Stateless helpers for one captured buffer: one replaces its timestamp, the other scans its
 * opening samples for a peak level.
 */
#include "sample_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace klovi::recorder {

std::optional<SampleBuffer> retime(SampleBuffer buffer, std::int64_t ptsNs) {
  if (!buffer.ptsNs.has_value()) return std::nullopt;
  buffer.ptsNs = ptsNs;
  return buffer;
}

float peakAmplitude(const SampleBuffer& buffer) {
  const std::size_t bytes = buffer.data.size();
  float peak = 0;
  if (buffer.format.has_value() && buffer.format->format.isFloat()) {
    // Interleaved channels share the cap, so stereo covers 512 frames; a trailing partial value is
    // dropped.
    const std::size_t n = std::min<std::size_t>(bytes / 4, 1024);
    for (std::size_t i = 0; i < n; ++i) {
      float value;
      std::memcpy(&value, buffer.data.data() + i * 4, 4);
      // A NaN sample leaves peak unchanged, since max keeps its first argument.
      peak = std::max(peak, std::fabs(value));
    }
    return peak;
  }
  const std::size_t n = std::min<std::size_t>(bytes / 2, 1024);
  int largest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::int16_t value;
    std::memcpy(&value, buffer.data.data() + i * 2, 2);
    // Computed as int because 32768 does not fit in int16_t.
    largest = std::max(largest, std::abs(static_cast<int>(value)));
  }
  return static_cast<float>(largest) / 32768.0f;
}

}  // namespace klovi::recorder
