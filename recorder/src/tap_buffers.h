// Which buffers of a capture callback's buffer list carry the system audio.
//
// The buffer list of a system-audio capture holds the output device's own
// input streams first and the system audio's after them; these rules pick
// the system audio's run (by measurement, or as the shortest trailing run
// whose channel counts fit its format), and check on every callback that a
// stored choice still fits the list that arrived. A run that does not
// verify against the format is never chosen.
//
// With PulseAudio the list is always one interleaved buffer (a monitor
// source has no device streams of its own), so the choice is (0, 1, probe);
// the rules still judge every callback, so a list that does not fit the
// format is dropped rather than written as noise.
//
// Pure functions; any thread, no allocation except tapBufferRange's result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::recorder {

enum class TapBufferSelect { probe, channelMatch, undetermined, scratchCap, empty };

// "probe", "channel-match", "undetermined", "scratch-cap", "empty".
std::string_view textOf(TapBufferSelect select);
// The case of one of those five texts exactly; none for any other text.
std::optional<TapBufferSelect> parseTapBufferSelect(std::string_view text);

struct TapBufferRange {
  std::int64_t index = 0;
  std::int64_t count = 0;
  TapBufferSelect select = TapBufferSelect::undetermined;

  friend bool operator==(const TapBufferRange&, const TapBufferRange&) = default;
};

// The most input buffers a stream configuration may declare.
inline constexpr std::int64_t kMaxStreamConfigBuffers = 4096;

// A run verifies as the tap when it has a buffer, the tap has channels, the
// channel counts add up to the tap's, and it is one buffer (interleaved) or
// as many mono buffers as channels (non-interleaved).
bool tapBufferRunVerifies(std::uint64_t channelSum, std::int64_t bufferCount, bool allBuffersMono,
                          std::uint32_t tapChannels, bool interleaved);
bool tapBufferRangeVerifies(std::span<const std::uint32_t> run, std::uint32_t tapChannels,
                            bool interleaved);

// The range rule: empty list -> empty; a measured sub-device count that
// cannot index the list -> undetermined; a measured run that verifies ->
// probe; else the shortest verifying trailing run -> channelMatch; else
// undetermined.
TapBufferRange tapBufferRange(const std::vector<std::uint32_t>& aggregateChannelsPerBuffer,
                              std::optional<std::int64_t> subDeviceBufferCount,
                              std::uint32_t tapChannels, bool interleaved);

// Whether a stored range computed against `probedBufferCount` buffers still
// fits a list of `arrivedBufferCount` buffers.
bool tapSelectionIsCurrent(std::int64_t index, std::int64_t count, std::int64_t probedBufferCount,
                           std::int64_t arrivedBufferCount);

}  // namespace klovi::recorder
