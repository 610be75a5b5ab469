// app::MeasurementObservations: what the usage measurement learns from the
// ledgers other parts of the system append to: how many meeting notes were
// delivered (counted up to five) and when the application was last used.
// Only the newest end of each file is read (1 MiB by default), so the cost
// stays bounded however long the ledgers grow.
//
// Threading: read() keeps no state and may run on any thread; it blocks on
// the file system and is meant for a background task. Other processes may
// append to both files meanwhile: no lock is taken, and a half-written last
// line is skipped because it does not decode.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "klovi/app/env/app_environment.h"
#include "klovi/platform/calendar.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

struct MeasurementObservations {
  static constexpr int noteCountCap = 5;
  static constexpr std::size_t defaultTailBytes = 1048576;
  // A tail line longer than this is skipped without being decoded.
  static constexpr std::size_t maxLineBytes = 65536;

  // The two files read.
  struct Sources {
    std::string usageLedgerPath;
    std::string quickNotesIndexPath;

    // <state>/usage.jsonl and <quick-note store>/quicknotes-index.jsonl of
    // `env` (the store's folder under the environment's home, else the
    // user's home from `system`; an empty index path when neither is
    // known, which reads as missing).
    static Sources of(const AppEnvironment& env, platform::Environment& system);

    friend bool operator==(const Sources&, const Sources&) = default;
  };

  MeasurementObservations() = default;
  // `deliveredNotes` clamped into 0 to noteCountCap.
  MeasurementObservations(int deliveredNotes, std::optional<platform::Instant> lastActivity);

  // The whole reading. Ok recordings in the usage ledger count as delivered
  // notes (none when `countNotes` is false); the latest of their times and
  // of captured quick notes' times, none later than `now`, is the last
  // activity. Never fails: a missing, unreadable or irregular file, a
  // symbolic link at either path, or an undecodable line gives less. At most
  // `tailBytes` + 1 bytes of each file are read, one file at a time.
  static MeasurementObservations read(platform::FileSystem& fs, const Sources& sources,
                                      bool countNotes, platform::Instant now,
                                      std::size_t tailBytes = defaultTailBytes);

  int deliveredNotes = 0;
  std::optional<platform::Instant> lastActivity;

  friend bool operator==(const MeasurementObservations&, const MeasurementObservations&) = default;
};

}  // namespace klovi::app
