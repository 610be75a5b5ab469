// app::NotesDrainCadence: the notes drain's memory of how hard it has tried
// each delivery chain (artifact id, profile id): automatic attempts spent
// since the last manual retry, the instant before which it must not try on
// its own, parking until Apple Notes is set up, write conflicts in a row,
// and the switch to creating a new note. Kept in
// <state>/notes-drain-cadence.json (FORMAT.md beside this module), so back-off
// and parking outlive the process.
//
// A plain value holding only the file's path: every operation reads the
// whole file, changes it in memory and replaces it whole; nothing is cached.
// A file that cannot be loaded is never overwritten: every change then
// answers the load fault and leaves it as it is.
//
// Threading: takes no lock. Calls block on the file system. Readers may run
// anywhere (they see the old or the new document whole); writers must be
// serialised by the caller (the drain's serial queue), or one change can be
// lost.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "klovi/platform/file_system.h"

namespace klovi::app {

struct NotesDrainCadenceFault {
  std::string reason = {};
  const std::string& description() const { return reason; }
  friend bool operator==(const NotesDrainCadenceFault&, const NotesDrainCadenceFault&) = default;
};

class NotesDrainCadence {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  // Absent on success.
  using Change = std::optional<NotesDrainCadenceFault>;

  static constexpr std::int64_t automaticAttemptCeiling = 8;
  static constexpr std::int64_t initialBackoffSeconds = 60;
  static constexpr std::int64_t maximumBackoffSeconds = 3600;
  static constexpr std::int64_t setupRecheckSeconds = 300;
  static constexpr std::int64_t maximumDeferralSeconds = 3600;
  // Published for the outbox's settledness rule; unused here.
  static constexpr double settleWindowSeconds = 30;
  // The largest file read: the drain keeps one small entry per chain, so a
  // larger file is not one it wrote (it reads as unreadable).
  static constexpr std::size_t kReadCap = 16 * 1024 * 1024;

  static constexpr const char* kFileName = "notes-drain-cadence.json";

  struct Entry {
    std::string artifactId = {};
    std::string profileId = {};
    std::int64_t automaticAttempts = 0;  // since made or last manual retry
    std::int64_t nextEligibleAt = 0;     // seconds since 1970; 0: at once
    std::optional<std::int64_t> lastManualResetAt = std::nullopt;
    bool awaitingSetup = false;
    std::int64_t manualRetries = 0;  // stops at the largest value
    std::int64_t consecutiveConflicts = 0;
    bool switchedToCreate = false;  // never cleared here

    friend bool operator==(const Entry&, const Entry&) = default;
  };

  struct Eligibility {
    enum class Kind {
      backingOff,          // not before `at`
      awaitingSetup,       // parked; rechecked at `at`
      cadenceUnavailable,  // the file does not load; `reason` says why
      eligible,
      ceilingReached,  // only a manual retry re-arms the chain
    };
    Kind kind = Kind::eligible;
    std::int64_t at = 0;
    std::string reason = {};

    friend bool operator==(const Eligibility&, const Eligibility&) = default;
  };

  // `fs` must outlive the value.
  NotesDrainCadence(platform::FileSystem& fs, std::string path)
      : fs_(&fs), path_(std::move(path)) {}
  // <stateDir>/notes-drain-cadence.json.
  static NotesDrainCadence forStateDir(platform::FileSystem& fs, const std::string& stateDir);

  const std::string& path() const { return path_; }

  // The entries in file order. A missing file gives none. Faults (each
  // reason begins "the drain cadence record at <path> "): "cannot be read"
  // (also a symbolic link, a non-regular or an oversized file), "is empty,
  // which this code never writes", "is not valid JSON", "holds a negative
  // attempt count or deadline", "holds more than one entry for a chain".
  [[nodiscard]] std::expected<std::vector<Entry>, NotesDrainCadenceFault> load() const;

  // The chain's entry, none without one, or the load fault.
  [[nodiscard]] std::expected<std::optional<Entry>, NotesDrainCadenceFault> entry(
      const std::string& artifactId, const std::string& profileId) const;

  Eligibility eligibility(const std::string& artifactId, const std::string& profileId,
                          TimePoint now) const;
  // False / 0 without an entry or when the file does not load.
  bool hasSwitchedToCreate(const std::string& artifactId, const std::string& profileId) const;
  std::int64_t consecutiveConflicts(const std::string& artifactId,
                                    const std::string& profileId) const;

  // The changes below load, change the chain's entry (appending a fresh one
  // when it has none) and write the whole file. Each answers the load or
  // write fault ("... cannot be written"), or none.

  // Refuses (the file is still rewritten) once 8 attempts are charged.
  Change chargeAutomaticAttempt(const std::string& artifactId, const std::string& profileId,
                                TimePoint now) const;
  Change recordFailure(const std::string& artifactId, const std::string& profileId,
                       TimePoint completedAt, bool conflict) const;
  // Moves the next attempt to `until`, bounded to [now + 1 s, now + 1 h] and
  // rounded up to the second, never earlier than it already was. An
  // instant before 1970 is refused before anything is read or written.
  Change recordDeferral(const std::string& artifactId, const std::string& profileId,
                        TimePoint until, TimePoint now) const;
  Change recordManualRetry(const std::string& artifactId, const std::string& profileId,
                           TimePoint now) const;
  Change recordAwaitingSetup(const std::string& artifactId, const std::string& profileId,
                             TimePoint completedAt) const;
  // Park for a missing permission (awaiting setup) or connection (not),
  // giving back the attempt just charged.
  Change recordPermissionPark(const std::string& artifactId, const std::string& profileId,
                              TimePoint completedAt) const;
  Change recordConnectionPark(const std::string& artifactId, const std::string& profileId,
                              TimePoint completedAt) const;
  Change recordSwitchToCreate(const std::string& artifactId, const std::string& profileId) const;
  // Clears every setup park; writes the file even when nothing changed.
  Change wakeAfterSetup() const;
  // Removes the chain's entries; writes the file even when none was there.
  Change forget(const std::string& artifactId, const std::string& profileId) const;

  // Seconds to wait after a failure with `attempts` charged: 60 below 2,
  // then 30 * 2^n, at most 3600.
  static std::int64_t backoff(std::int64_t attempts);
  // `now` plus the delay to `wanted`, bounded to [1 s, 3600 s].
  static TimePoint boundedDeferral(TimePoint wanted, TimePoint now);

  // The file's bytes for `entries`: sorted by artifact id then profile id.
  static std::string encode(std::vector<Entry> entries);

 private:
  std::string fault(const char* what) const;
  Change write(const std::vector<Entry>& entries) const;
  template <typename Edit>
  Change modify(const std::string& artifactId, const std::string& profileId, Edit edit) const;

  platform::FileSystem* fs_;
  std::string path_ = {};
};

}  // namespace klovi::app
