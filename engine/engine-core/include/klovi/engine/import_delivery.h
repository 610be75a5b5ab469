// ImportDelivery: a finished imported note delivered through the delivery
// library: the manifest's destination object as a delivery request, the
// note as a note artifact, the import profile of destinations.json, the
// delivery router, and the router's result read as one of two outcomes: the
// note landed in a file, or it is queued for the application (an Apple
// Notes or Notion profile, which only the application reaches).
//
// A repeat of an import (the same run marker, so the same preferred
// artifact id, whose note already landed or is queued at the same profile)
// hands the router the artifact it stored the first time: the router
// answers from its journal, and no second note is ever made.
//
// No state survives a call. Every call blocks on the file system and on the
// cross-process delivery lock; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/delivery_request.h"
#include "klovi/delivery/core/destination_profile.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/json/json_value.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/services.h"
#include "klovi/platform/time_zone.h"

namespace klovi::engine {

class ImportDelivery {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  struct Input {
    json::JSONValue::Object destination;  // the manifest's "destination"
    std::string noteBody;                 // the note text (import_pipeline.h)
    std::string title;
    delivery::ArtifactKind kind = delivery::ArtifactKind::importText;
    std::string format;
    std::string sourceLabel;
    std::optional<std::string> originalPath;  // audio imports: the audio file
    std::string summaryMarkdown;              // empty when there is none
    bool summaryFailed = false;
    std::optional<std::string> summaryErrorClass;
    std::string transcriptMarkdown;
    std::string prefixMarkdown;  // empty when there is none
    std::string importedAt;
    std::string preferredArtifactId;  // the run's marker
    std::optional<json::JSONValue::Object> structuredExtra;
  };

  // What the request step and the placement check say about where the note
  // goes, for the log lines.
  struct PlacementRemark {
    enum class Kind {
      newNote,
      markerReplace,
      markerAppend,
      inbox,
      markerNoteMissing,     // `note`: the marker note's path
      markerNotReplaceable,  // `note`: the target note, or "the target note"
    };
    Kind kind = Kind::newNote;
    std::string note;
    friend bool operator==(const PlacementRemark&, const PlacementRemark&) = default;
  };

  struct Landed {
    std::string path;
    std::vector<std::string> logLines;
    std::string artifactId;
    delivery::DeliveryReceipt receipt;
    bool receiptRecorded = true;
    bool deduped = false;  // an earlier delivery answered; nothing was written
  };

  struct Queued {
    std::string artifactId;
    delivery::DeliveryReceipt receipt;
    std::vector<std::string> logLines;
    std::string profileDisplayName;
  };

  class Outcome {
   public:
    Outcome(std::variant<Landed, Queued> value, bool repeat, delivery::SummaryStatus summaryStatus)
        : value_(std::move(value)), repeat_(repeat), summaryStatus_(summaryStatus) {}

    // Null unless the case matches; points into this outcome.
    const Landed* landed() const { return std::get_if<Landed>(&value_); }
    const Queued* queued() const { return std::get_if<Queued>(&value_); }
    const std::string& artifactId() const;
    const delivery::DeliveryReceipt& receipt() const;
    const std::vector<std::string>& logLines() const;
    // The run repeated an earlier import of the same marker to the same
    // profile: the note is the one stored then.
    bool repeat() const { return repeat_; }
    // The summary status of the note delivered (the earlier one's on a
    // repeat).
    delivery::SummaryStatus summaryStatus() const { return summaryStatus_; }

   private:
    std::variant<Landed, Queued> value_;
    bool repeat_ = false;
    delivery::SummaryStatus summaryStatus_ = delivery::SummaryStatus::skipped;
  };

  struct Failure {
    std::string description;  // one line
    std::optional<delivery::DeliveryErrorClass> errorClass;
  };

  ImportDelivery() = delete;

  // Delivers `input` at `now` (dates rendered in `zone`; every stamp of the
  // delivery is `now`, whatever `services.clock` says), reading and writing
  // through `services.fs`, finding the state folder, destinations.json and
  // "~" through `services.env`, and drawing receipt ids, UUID artifact ids
  // and tokens from `services.random`. Failures (nothing
  // written unless the router got as far as journaling an attempt):
  //   - "invalid clock value for the delivery" (config): `now` beyond 2^53
  //     seconds from 1970;
  //   - "new destination missing path", "marker destination missing
  //     note_path", "unknown destination type: <type>" (config);
  //   - "destinations.json: <schema error>", "destinations.json names no
  //     default profile for <kind>" (config), "no destination profile
  //     <id> (profiles: <ids>)" (not_found);
  //   - the router's own error when it refused or the attempt failed
  //     ("delivery refused before it started" or "delivery failed" when it
  //     gave none).
  [[nodiscard]] static std::expected<Outcome, Failure> deliver(const Input& input,
                                                               const platform::Services& services,
                                                               TimePoint now,
                                                               const platform::TimeZone& zone);

  // The checks of deliver() that need neither the summary nor a write, for
  // a caller that spends something (a summary from a paid model) before it
  // delivers: the clock, the destination object, the import profile of
  // `kind`, the connector of that profile and its configuration, and, for an
  // Obsidian vault or a Markdown folder, that the note path the destination
  // names (after the placement the profile's connector can carry out) lies
  // inside it. Reads the file system and destinations.json through
  // `services`; writes nothing, takes no lock. Failures, with the
  // description and class deliver() gives for the same fault:
  //   - those of deliver() before the router;
  //   - "no connector for <type>" (config); the connector's refusal of the
  //     profile ("profile <id>: ...");
  //   - "<note path> lies outside the vault" or "<note path> lies outside
  //     the destination folder" (config).
  // A success promises nothing: deliver() checks everything again, as a
  // folder or destinations.json may change in between.
  [[nodiscard]] static std::expected<void, Failure> check(
      const json::JSONValue::Object& destination, delivery::ArtifactKind kind,
      const platform::Services& services, TimePoint now);

  // The size of the file the artifact store would keep for the note of
  // `input` stored under its preferred id at `now`, line feed included: the
  // figure delivery::ArtifactStore::maxArtifactBytes bounds. None when the
  // note cannot be encoded (a non-finite number among its structured facts).
  static std::optional<std::size_t> storedBytes(const Input& input, TimePoint now);

  // The request and remark for the destination object. Errors as above.
  [[nodiscard]] static std::expected<std::pair<delivery::DeliveryRequest, PlacementRemark>, Failure>
  request(const json::JSONValue::Object& destination, TimePoint now, platform::FileSystem& fs,
          platform::Environment& env);

  // The note artifact of `input` under `artifactId`.
  static delivery::NoteArtifact artifact(const Input& input, const std::string& artifactId,
                                         TimePoint now);

  // The log lines of a landed note at `path`.
  static std::vector<std::string> placementLogLines(const PlacementRemark& remark,
                                                    const delivery::DeliveryReceipt& receipt,
                                                    const std::string& path);
};

}  // namespace klovi::engine
