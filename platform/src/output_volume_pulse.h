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
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "klovi/platform/output_volume.h"

namespace klovi::platform::pulse {

// The level one application's next stream starts from, as a connection
// last saw it on a stream of that application: the volume and its
// channels.
struct SeenLevel {
  pa_cvolume volume{};
  pa_channel_map map{};
};

// Where the server keeps the level each application's next stream starts
// from (the restore entries, named by module-stream-restore.id).
struct RestoreStore {
  // PulseAudio's module-stream-restore keeps them in its database, which
  // reads show as the next stream will find it. PipeWire's PulseAudio
  // server hands writes to its session manager, which remembers every
  // volume set on a stream of the application as well (reads never show
  // those), and takes a written entry only when it differs from the last
  // one written. There the level an entry holds is the one `seen` gives
  // (none: unknown), and each entry is written as a change.
  bool sessionManager = false;
  // With sessionManager: by entry name, the last level seen on its streams
  // (kept by the connection's events), which a restore of an ended stream
  // updates.
  std::map<std::string, SeenLevel>* seen = nullptr;
  // By stream index, how many change events the connection's subscription
  // has heard for it (none: the connection keeps no count). The server
  // tells every subscriber of a change in one pass, module-stream-restore
  // among them, which then stores the stream's volume for its application
  // again; an entry written before that pass would be overwritten by it.
  const std::map<std::uint32_t, std::uint64_t>* changes = nullptr;
};

std::vector<OutputVolumeReading> readPlaybackVolumes(pa_threaded_mainloop* loop, pa_context* ctx,
                                                     std::uint32_t cookie);
std::optional<float> readPlaybackLevel(pa_threaded_mainloop* loop, pa_context* ctx,
                                       std::uint32_t cookie, const std::string& deviceUID);
std::optional<float> setPlaybackLevel(pa_threaded_mainloop* loop, pa_context* ctx,
                                      std::uint32_t cookie, float level,
                                      const std::string& deviceUID);
bool rememberPlaybackLevel(pa_threaded_mainloop* loop, pa_context* ctx, std::uint32_t cookie,
                           const std::string& deviceUID, float level, const RestoreStore& store);

std::vector<std::optional<float>> readPlaybackLevels(pa_threaded_mainloop* loop, pa_context* ctx,
                                                     std::uint32_t cookie,
                                                     const std::vector<std::string>& deviceUIDs);
OutputVolumeEndedOutcome restoreEndedPlayback(pa_threaded_mainloop* loop, pa_context* ctx,
                                              std::uint32_t cookie, const OutputVolumeEnded& ended,
                                              const RestoreStore& store);
std::vector<OutputVolumeReading> restoreStartedPlayback(pa_threaded_mainloop* loop, pa_context* ctx,
                                                        std::uint32_t cookie,
                                                        const OutputVolumeStarted& started);
OutputVolumeWriteResult setPlaybackLevels(pa_threaded_mainloop* loop, pa_context* ctx,
                                          std::uint32_t cookie,
                                          const std::vector<OutputVolumeWrite>& writes,
                                          const RestoreStore& store);

}  // namespace klovi::platform::pulse
