// voice::HotkeySuspensionMarker: the file `hotkeys-suspended` in the state
// directory, which says that the application holds its hotkeys down, so
// that klovi-menubar holds down its own. Its format is in FORMAT.md; a
// change is announced on the session bus (kBusSignal).
//
// A marker counts only while it is young and its writer lives: never past
// 600 s, never once its process is gone, and without the writer's start
// time (which tells a live writer from a reused pid) only for 30 s.
//
// Threading: pure values; the file operations may run on any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/file_system.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/session_signals.h"

namespace klovi::voice {

struct HotkeySuspensionMarker {
  // Microseconds, so that every second the file can name (up to
  // 9999999999) has a value.
  using Time = std::chrono::sys_time<std::chrono::microseconds>;

  static constexpr std::string_view kNotificationName = "com.brenlow.klovi.hotkeys-suspended";
  static constexpr std::chrono::seconds kHardCeiling{600};
  static constexpr std::chrono::seconds kUnprovenTTL{30};
  static constexpr std::chrono::seconds kClockSlack{1};
  static constexpr std::size_t kMaxBytes = 4096;

  std::int32_t pid = 0;
  Time startedAt;                      // when the suspension began
  std::optional<Time> ownerStartedAt;  // when process `pid` started
  bool operator==(const HotkeySuspensionMarker&) const = default;

  // How the notification goes out on the session bus.
  static platform::BusSignal busSignal();

  // `stateDir` + "/hotkeys-suspended".
  static std::string path(std::string_view stateDir);
  // Removes the file; every error (a missing file first of all) is ignored.
  static void clear(platform::FileSystem& fs, std::string_view stateDir);
  // Replaces the file atomically with the marker of `pid`, suspended `at`.
  // False, with the file untouched, for pid < 1 or an `at` that has no
  // whole-seconds form (epochSeconds); false too when the write failed.
  static bool write(platform::FileSystem& fs, std::string_view stateDir, std::int32_t pid,
                    std::optional<Time> ownerStartedAt, Time at);
  // The file's marker; none when it is missing, larger than kMaxBytes, not
  // a regular file or no marker (parse).
  static std::optional<HotkeySuspensionMarker> read(platform::FileSystem& fs,
                                                    std::string_view stateDir);

  // "pid=", "started_at=" and, when known, "owner_started_at=" lines; a
  // time without a whole-seconds form leaves its line out.
  std::string serialized() const;
  // The marker a text holds: "key=value" lines, keys and values trimmed,
  // the first of a repeated key winning; "pid" a 32-bit decimal above 0 and
  // "started_at" an epoch() value, both required; "owner_started_at" when
  // it is an epoch() value. None without both required keys.
  static std::optional<HotkeySuspensionMarker> parse(std::string_view text);

  // Whole seconds since 1970, toward zero, for a time after 1970 and at
  // most second 9999999999; none otherwise.
  static std::optional<std::int64_t> epochSeconds(Time time);
  // 1 to 10 ASCII digits with a value above 0, as seconds since 1970; none
  // for anything else (signs, spaces, other numerals).
  static std::optional<Time> epoch(std::string_view value);

  // The start time of the live, not zombie, process `pid`; none for pid < 1,
  // a process that is gone, or a start time before second 1.
  static std::optional<Time> liveProcessStartedAt(platform::ProcessTable& processes, pid_t pid);

  // Whether the marker still holds hotkeys down at `now`: its age is 0 to
  // 600 s; `processStartedAt(pid)` knows the process; and its start time is
  // within 1 s of ownerStartedAt or, without ownerStartedAt, the age is at
  // most 30 s.
  bool honoured(Time now, const std::function<std::optional<Time>(pid_t)>& processStartedAt) const;
};

}  // namespace klovi::voice
