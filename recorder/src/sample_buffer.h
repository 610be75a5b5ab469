// SampleBuffer: one captured chunk of PCM on its way to the writer: its
// format description, the interleaved frames (owned), and its presentation
// time in nanoseconds on the host's monotonic clock (or, once retimed, on
// the recording's timeline).
//
// A value; move it between queues.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "stream_format.h"

namespace klovi::recorder {

struct SampleBuffer {
  std::optional<FormatDescription> format;
  std::vector<std::uint8_t> data;
  std::int64_t frames = 0;
  // None: the buffer carries no timing.
  std::optional<std::int64_t> ptsNs;
};

// `buffer` carrying the presentation time `ptsNs` (durations stay); none
// when the buffer carries no timing to replace.
std::optional<SampleBuffer> retime(SampleBuffer buffer, std::int64_t ptsNs);

// The peak absolute sample of the buffer's first 1024 values: 32-bit floats
// when its format says float, else signed 16-bit values divided by 32768
// (-32768 counts as 1.0). 0 when there is nothing to read.
float peakAmplitude(const SampleBuffer& buffer);

}  // namespace klovi::recorder
