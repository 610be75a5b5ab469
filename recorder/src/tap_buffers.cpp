/*
 * Picks a run of buffers out of a list of per-buffer channel counts, and later checks the stored
 * pick against a newly arrived list. tapBufferRange tries the measured start first, then scans
 * from the end; each candidate goes through tapBufferRangeVerifies, which reduces it to a sum and
 * a mono flag for tapBufferRunVerifies. Nothing here keeps state: the caller holds the range and
 * the buffer count it was computed from, and tapSelectionIsCurrent needs both.
 */
#include "tap_buffers.h"

namespace klovi::recorder {

std::string_view textOf(TapBufferSelect select) {
  switch (select) {
    case TapBufferSelect::probe:
      return "probe";
    case TapBufferSelect::channelMatch:
      return "channel-match";
    case TapBufferSelect::undetermined:
      return "undetermined";
    case TapBufferSelect::scratchCap:
      return "scratch-cap";
    case TapBufferSelect::empty:
      return "empty";
  }
  return "undetermined";
}

std::optional<TapBufferSelect> parseTapBufferSelect(std::string_view text) {
  // A new enumerator must be added to this list as well, or its text parses to nullopt.
  for (TapBufferSelect select :
       {TapBufferSelect::probe, TapBufferSelect::channelMatch, TapBufferSelect::undetermined,
        TapBufferSelect::scratchCap, TapBufferSelect::empty}) {
    if (textOf(select) == text) return select;
  }
  return std::nullopt;
}

bool tapBufferRunVerifies(std::uint64_t channelSum, std::int64_t bufferCount, bool allBuffersMono,
                          std::uint32_t tapChannels, bool interleaved) {
  if (bufferCount < 1 || tapChannels == 0 || channelSum != tapChannels) return false;
  if (interleaved) return bufferCount == 1;
  // For two channels {1, 1} passes and {2} fails on the count; {2, 0} has the right sum and count,
  // and only the mono flag rejects it.
  return static_cast<std::uint64_t>(bufferCount) == channelSum && allBuffersMono;
}

bool tapBufferRangeVerifies(std::span<const std::uint32_t> run, std::uint32_t tapChannels,
                            bool interleaved) {
  // 64 bits wide, so large 32-bit counts cannot wrap round to tapChannels.
  std::uint64_t sum = 0;
  bool allMono = true;
  for (std::uint32_t channels : run) {
    sum += channels;
    allMono = allMono && channels == 1;
  }
  return tapBufferRunVerifies(sum, static_cast<std::int64_t>(run.size()), allMono, tapChannels,
                              interleaved);
}

TapBufferRange tapBufferRange(const std::vector<std::uint32_t>& channels,
                              std::optional<std::int64_t> subDeviceBufferCount,
                              std::uint32_t tapChannels, bool interleaved) {
  const auto n = static_cast<std::int64_t>(channels.size());
  if (n == 0) return {0, 0, TapBufferSelect::empty};
  const std::span<const std::uint32_t> all(channels);
  if (subDeviceBufferCount.has_value()) {
    const std::int64_t s = *subDeviceBufferCount;
    // An unusable measurement ends the search here; only a usable one whose run fails falls
    // through to the scan.
    if (s < 0 || s >= n) return {0, 0, TapBufferSelect::undetermined};
    if (tapBufferRangeVerifies(all.subspan(static_cast<std::size_t>(s)), tapChannels,
                               interleaved)) {
      return {s, n - s, TapBufferSelect::probe};
    }
  }
  // With {2, 1, 1}, two tap channels and no interleaving, start 2 sums to 1 and fails, then start
  // 1 gives {1, 2, channelMatch}.
  for (std::int64_t start = n - 1; start >= 0; --start) {
    if (tapBufferRangeVerifies(all.subspan(static_cast<std::size_t>(start)), tapChannels,
                               interleaved)) {
      return {start, n - start, TapBufferSelect::channelMatch};
    }
  }
  return {0, 0, TapBufferSelect::undetermined};
}

bool tapSelectionIsCurrent(std::int64_t index, std::int64_t count, std::int64_t probedBufferCount,
                           std::int64_t arrivedBufferCount) {
  // Bounds alone are not enough: range (1, 1) probed among 2 buffers also lies inside a list of 3,
  // where it may mean another stream.
  return index >= 0 && count >= 1 && index + count <= arrivedBufferCount &&
         probedBufferCount == arrivedBufferCount;
}

}  // namespace klovi::recorder
