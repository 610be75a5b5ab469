// app::NotesRunLedgerHealer: brings a run's records up to date once its
// queued Apple Notes or Notion delivery has landed or finally failed. The
// pipeline and the import queue record such a run as "queued" in its
// usage-ledger line and its run file runs/<marker>.json; the healer appends
// a delivery amendment line ("event" "delivery") for the marker to
// usage.jsonl and rewrites the run file with the final status and "healed"
// "delivery" (both layouts in FORMAT.md beside this module).
//
// Failures answer false, none or an empty set; nothing is logged or thrown.
// Symbolic links are never followed when the ledger is read or appended to
// or a run file is read; a run file is replaced whole, flushed before and
// after its rename.
//
// Threading: holds no state and takes no lock; any thread, calls block on
// the file system. Other processes append to the same ledger: each
// amendment is one write on a descriptor opened for appending.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "klovi/library/delivery_join.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

enum class NotesRunHealing { delivered, failed };

class NotesRunLedgerHealer {
 public:
  static constexpr std::size_t kRunFileReadCap = 65536;
  static constexpr std::size_t kLedgerReadCap = 67'108'864;

  // What the healer reads of a run file; missing or mistyped keys read as
  // the defaults.
  struct RunArtifact {
    std::string marker;  // the marker the file was looked up by
    std::string target;
    std::string status;
    std::int64_t startedAt = 0;
    std::int64_t finishedAt = 0;
    std::optional<std::string> op = std::nullopt;
    std::optional<std::string> healed = std::nullopt;
    std::optional<std::string> source = std::nullopt;

    friend bool operator==(const RunArtifact&, const RunArtifact&) = default;
  };

  // `fs` and `clock` must outlive the healer.
  NotesRunLedgerHealer(platform::FileSystem& fs, platform::Clock& clock, std::string stateDir)
      : fs_(&fs), clock_(&clock), stateDir_(std::move(stateDir)) {}

  const std::string& stateDir() const { return stateDir_; }

  // Records `healing` for the chain `marker`. Without `queuedMarkers` the
  // ledger's queued markers are read when needed. `ownsRunArtifact`: this
  // chain may rewrite its run file. True when an amendment was appended
  // and, where the run file was to be rewritten, that succeeded too. The
  // ledger is amended only for a marker still queued there, or whose run
  // file says "queued" (or "failed" healed here, when now delivered).
  bool heal(const std::string& marker, NotesRunHealing healing,
            const std::optional<std::set<std::string>>& queuedMarkers = std::nullopt,
            bool ownsRunArtifact = true) const;

  // Heals every queued run whose delivery the joins (by artifact id, taken
  // as the marker) show finished: delivered, or failed for good (not
  // retryable, or indeterminate). Answers how many it healed.
  std::size_t reconcile(const std::map<std::string, library::DeliveryJoin>& joins) const;

  // TRANSCRIPT_PENDING_[JOINED_]<digits>_<digits>, whole.
  static bool isRunMarker(std::string_view marker);
  // isRunMarker, or IMPORT_<digits>_<digits>.
  static bool namesRunArtifact(std::string_view marker);
  // The marker whose run file the chain `marker` belongs to: itself when it
  // names one; an import marker for its later chains "<import>-<n>" (n from
  // 2 to 99, no leading zero); none otherwise.
  static std::optional<std::string> runArtifactMarker(std::string_view marker);

  std::string runArtifactPath(std::string_view marker) const;
  // None when the file is missing, a link, not regular, above the cap, not
  // a JSON object, or names another marker.
  std::optional<RunArtifact> readRunArtifact(const std::string& marker) const;
  // Markers the ledger's fold shows queued (first kLedgerReadCap bytes).
  std::set<std::string> queuedLedgerMarkers() const;
  // Markers whose run file says exactly "queued".
  std::set<std::string> queuedMarkers() const;

  // The amendment line, without its line feed.
  static std::string deliveryAmendmentLine(std::string_view marker, std::string_view target,
                                           std::string_view status, std::int64_t ts);
  // The rewritten run file, line feed included.
  static std::string runArtifactText(const std::string& marker, const RunArtifact& artifact,
                                     std::string_view status);
  // `text` as a JSON string: quote, backslash, tab, line feed and carriage
  // return with short escapes, other controls as \u00xx; slashes and
  // non-ASCII as they are.
  static std::string jsonString(std::string_view text);

 private:
  bool appendDeliveryAmendment(const std::string& marker, std::string_view target,
                               std::string_view status) const;
  bool writeRunArtifact(const std::string& marker, const RunArtifact& artifact,
                        std::string_view status) const;

  platform::FileSystem* fs_;
  platform::Clock* clock_;
  std::string stateDir_;
};

}  // namespace klovi::app
