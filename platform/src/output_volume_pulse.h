// The volume operations of the PulseAudio AudioSystem (audio_system.h:
// readDefaultOutput ... restoreEnded), over its main loop and context.
//
// Requires for each: the loop lock held and `ctx` ready; `cookie` the
// server's cookie as this connection's server info gave it (it names the
// server run a UID belongs to). Each call waits for the server's answers
// with the loop's wait, as the AudioSystem's own do.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "klovi/platform/output_volume.h"

namespace klovi::platform::pulse {

std::vector<OutputVolumeReading> readPlaybackVolumes(pa_threaded_mainloop* loop, pa_context* ctx,
                                                     std::uint32_t cookie);
std::optional<float> readPlaybackLevel(pa_threaded_mainloop* loop, pa_context* ctx,
                                       std::uint32_t cookie, const std::string& deviceUID);
std::optional<float> setPlaybackLevel(pa_threaded_mainloop* loop, pa_context* ctx,
                                      std::uint32_t cookie, float level,
                                      const std::string& deviceUID);
bool rememberPlaybackLevel(pa_threaded_mainloop* loop, pa_context* ctx, std::uint32_t cookie,
                           const std::string& deviceUID, float level);

std::vector<std::optional<float>> readPlaybackLevels(pa_threaded_mainloop* loop, pa_context* ctx,
                                                     std::uint32_t cookie,
                                                     const std::vector<std::string>& deviceUIDs);
bool restoreEndedPlayback(pa_threaded_mainloop* loop, pa_context* ctx, std::uint32_t cookie,
                          const OutputVolumeEnded& ended);
OutputVolumeWriteResult setPlaybackLevels(pa_threaded_mainloop* loop, pa_context* ctx,
                                          std::uint32_t cookie,
                                          const std::vector<OutputVolumeWrite>& writes);

}  // namespace klovi::platform::pulse
