// The breadcrumbs that processes outside the application leave in the state
// folder while they end a quick-note recorder and write its ended record
// (`quicknote-ending.<digits>-<digits>`), and the `meeting-starting` file in
// the same line format. The application only reads them: whether a writer
// is in flight, a fingerprint of the breadcrumb set (so a record read
// between two equal fingerprints was not being written), and a wait for the
// writers to finish. Format: FORMAT.md, "Ending-writer breadcrumbs".
//
// Threading: pure functions of the folder and the given time, safe from any
// thread; await() blocks on the clock given.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/voice/quick_notes/quick_note_capture_deps.h"

namespace klovi::voice::ending_writers {

using TimePoint = std::chrono::system_clock::time_point;

struct Breadcrumb {
  pid_t pid = 0;
  TimePoint startedAt;
  std::optional<TimePoint> ownerStartedAt;
  std::optional<TimePoint> finishedAt;
  bool operator==(const Breadcrumb&) const = default;
};

struct Scan {
  bool inFlight = false;
  std::string epoch;  // "unreadable" or "overflow" when the scan failed
  bool operator==(const Scan&) const = default;
};

inline constexpr std::size_t kMaxMarkers = 64;

// 1 to 10 ASCII digits as seconds since 1970; none otherwise.
std::optional<TimePoint> epoch(std::string_view value);
// "quicknote-ending." then two runs of 1 to 10 ASCII digits joined by "-".
bool isMarkerName(std::string_view name);
// The breadcrumb in `path`; none when unreadable, without a pid of at least
// 1 or without a valid started_at. Later lines for a key win.
std::optional<Breadcrumb> parse(platform::FileSystem& fs, const std::string& path);
// Whether the writer of `path` is at work at `now`: no finished_at, its pid
// alive, started 0..600 s ago, and its start time matching within 1 s (or,
// when either start time is unknown, started at most 30 s ago).
bool writerInFlight(platform::FileSystem& fs, const QuickNoteCaptureDeps& deps,
                    const std::string& path, TimePoint now);
// Every breadcrumb of `stateDir` judged at `now`, with the fingerprint;
// (true, "unreadable") when the folder cannot be listed, (true, "overflow")
// past 64 markers.
Scan scan(platform::FileSystem& fs, const QuickNoteCaptureDeps& deps, const std::string& stateDir,
          TimePoint now);
// Waits, scanning after each step (pollInterval clamped to 1 ms..1 s; 50 ms
// when not positive and finite), until no writer is in flight: true; false
// at `deadline` or once `cancelled` answers true. Blocks on `clock`.
bool await(platform::FileSystem& fs, const QuickNoteCaptureDeps& deps, const std::string& stateDir,
           platform::Clock& clock, TimePoint deadline, double pollIntervalSeconds,
           const std::function<bool()>& cancelled);

}  // namespace klovi::voice::ending_writers
