// voice::QuickNoteKeptAudioSweeper: removes the kept quick-note capture
// folders ("klovi-quicknote-<UUID>" directly in the temporary root) once
// everything in them is older than the audio retention setting
// (KLOVI_AUDIO_RETENTION_DAYS, 90 days by default; 0 or less keeps
// everything). An entry whose age cannot be established is kept, and no
// entry of another name is touched.
//
// Threading: sweep(), newestMtime() and retentionDays() are blocking
// functions for any thread. schedule() returns at once and runs the sweep
// on a thread of `tasks`; at most one scheduled sweep runs in the process at
// a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/history/kept_quick_note_audio.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/voice/engines/background_task.h"

namespace klovi::voice {

class QuickNoteKeptAudioSweeper {
 public:
  using Instant = std::chrono::system_clock::time_point;

  static constexpr std::string_view kEntryPrefix = app::KeptQuickNoteAudio::kEntryPrefix;

  // What a scheduled sweep stands on; everything pointed at must outlive
  // the sweep (wait for `tasks`).
  struct Schedule {
    std::string configEnvPath;  // empty: nothing is scheduled
    std::string tempRoot;
    // One message per removed entry, without prefix or line feed.
    std::function<void(const std::string&)> log;
    platform::FileSystem* fs = nullptr;       // required
    platform::Environment* system = nullptr;  // required: the settings file's home
    library::RefusalLog* refusals = nullptr;  // required
    platform::Clock* clock = nullptr;         // required: "now" of the sweep
    std::shared_ptr<TaskGroup> tasks;         // required: where the sweep runs
  };

  QuickNoteKeptAudioSweeper() = delete;

  // KLOVI_AUDIO_RETENTION_DAYS of the settings file alone (the process
  // environment does not count), read afresh: 90 when the file or the key
  // is missing or the value is no decimal integer.
  static std::int64_t retentionDays(const std::string& configEnvPath, platform::FileSystem& fs,
                                    platform::Environment& system, library::RefusalLog& refusals);

  // Removes, with everything in them, the prefixed entries of `tempRoot`
  // whose newest modification time is strictly before now - retentionDays
  // days. The removed paths in the order removed; none for a retention of 0
  // or less or a folder that cannot be listed. A failed removal is skipped
  // and left for a later sweep.
  static std::vector<std::string> sweep(platform::FileSystem& fs, const std::string& tempRoot,
                                        std::int64_t retentionDays, Instant now);

  // The latest modification time of `path` itself (a link not followed)
  // and, for a folder, of each of its direct children; a subfolder counts
  // with its own time only. None when any of those times cannot be read.
  static std::optional<Instant> newestMtime(platform::FileSystem& fs, const std::string& path);

  // Starts one sweep on `request.tasks` unless one started here still runs
  // (then the request is dropped, not queued); each removal is logged as
  // "retention: removed kept quick-note audio <path> (older than <N>d)".
  // True when a sweep was started.
  static bool schedule(Schedule request);
};

}  // namespace klovi::voice
