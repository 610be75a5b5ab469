// app::NotesDrainOwnership: which Apple Notes and Notion deliveries the
// in-application notes drain has parked (stopped retrying by itself) or
// claimed (attempted at least once), read from the drain's cadence file
// <state>/notes-drain-cadence.json. Only read here; the drain writes it.
//
// Threading: a plain value; read() does blocking file reads, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "klovi/platform/file_system.h"

namespace klovi::app {

struct NotesDrainOwnership {
  // (artifact id, profile id).
  using Chain = std::pair<std::string, std::string>;

  // The fields of one cadence record that ownership depends on.
  struct CadenceRecord {
    std::string artifactId;
    std::string profileId;
    std::int64_t automaticAttempts = 0;
    std::int64_t manualRetries = 0;
    bool awaitingSetup = false;
  };

  // The largest cadence file read; the drain keeps one small record per
  // chain, so a larger file is not one it wrote.
  static constexpr std::size_t kCadenceReadCap = 16 * 1024 * 1024;

  bool readable = false;
  std::set<Chain> parked;
  std::set<Chain> claimed;
  std::set<std::string> parkedArtifacts;
  std::set<std::string> claimedArtifacts;

  // Not readable, nothing parked or claimed.
  static NotesDrainOwnership unknown() { return {}; }

  NotesDrainOwnership() = default;
  NotesDrainOwnership(bool readable, std::set<Chain> parked, std::set<Chain> claimed);
  // Readable: a chain is parked when it awaits setup or has spent more than
  // 7 automatic attempts, claimed when it has any automatic or manual
  // attempt.
  explicit NotesDrainOwnership(const std::vector<CadenceRecord>& records);

  // The ownership of <stateDir>/notes-drain-cadence.json. A missing file is
  // readable and empty; a link, an irregular, oversized, empty or invalid
  // file, a negative count or deadline, or two records for one chain give
  // unknown(). Never fails.
  static NotesDrainOwnership read(platform::FileSystem& fs, const std::string& stateDir);

  // Whether the drain may still act on the chain (on some chain of the
  // artifact) by itself: readable, and not parked. Without a profile id
  // the chain is unknown: false.
  bool mayStillAct(const std::string& artifactId,
                   const std::optional<std::string>& profileId) const;
  bool mayStillAct(const std::string& artifactId) const;
  // Whether the drain has attempted the chain (a chain of the artifact):
  // readable, and claimed. Without a profile id: false.
  bool drainClaimed(const std::string& artifactId,
                    const std::optional<std::string>& profileId) const;
  bool drainClaimed(const std::string& artifactId) const;

  friend bool operator==(const NotesDrainOwnership&, const NotesDrainOwnership&) = default;
};

}  // namespace klovi::app
