// ResplitDelivery: one piece of a split recording delivered to a
// destination profile through the delivery library, for the buckets whose
// destination is a profile. The twin of the import's delivery: the same
// connectors and the same reading of the router's result, a meeting note
// naming the whole recording and the piece's range, and a plain create.
//
// A repeat (the same preferred id, whose note already landed or is queued
// at the same profile: a resplit run again after it was stopped) hands the
// router the artifact it stored the first time, which answers from its
// journal; no second note is made.
//
// No state survives a call. Blocks on the file system and the cross-process
// delivery lock; any thread.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/destination_profile.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/platform/services.h"
#include "klovi/platform/time_zone.h"

namespace klovi::engine {

class ResplitDelivery {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using LogSink = std::function<void(std::string_view)>;

  struct Piece {
    std::string title;
    std::string noteBody;
    std::string summaryMarkdown;  // empty when none
    std::string transcriptMarkdown;
    std::string sourceAudio;  // the whole recording
    std::string sourceRange;  // "MM:SS-MM:SS" or "...-end"
    bool summaryFailed = false;
    std::optional<std::string> summaryErrorClass;
    std::string preferredArtifactId;  // the piece's marker id
  };

  struct Outcome {
    enum class Kind { landed, queued };
    Kind kind = Kind::landed;
    std::optional<std::string> path;  // landed with a file path only
    std::string artifactId;
    friend bool operator==(const Outcome&, const Outcome&) = default;
  };

  struct Failure {
    std::string description;
  };

  ResplitDelivery() = delete;

  // Delivers `piece` to the profile `profileId` (none, or one no longer in
  // destinations.json: the meeting destination) at `now` (every stamp of
  // the delivery; dates in `zone`), reaching files, destinations.json, the
  // state folder and randomness through `services`. Log lines go to `log`
  // as they happen. Failures (nothing written unless the router got as far
  // as journaling an attempt): "invalid clock value for the delivery";
  // "destinations.json: <error>"; "destinations.json names no meeting
  // destination"; the router's own error, or "delivery refused before it
  // started" / "delivery failed" when it gave none.
  [[nodiscard]] static std::expected<Outcome, Failure> deliver(
      const Piece& piece, const std::optional<std::string>& profileId,
      const platform::Services& services, TimePoint now, const platform::TimeZone& zone,
      const LogSink& log);

  // The profile `id` when destinations.json has it, else the meeting
  // default (after a log line when `id` was given). Errors as above.
  [[nodiscard]] static std::expected<delivery::DestinationProfile, Failure> profile(
      const std::optional<std::string>& id, const platform::Services& services, const LogSink& log);

  // The piece's note artifact under `artifactId`.
  static delivery::NoteArtifact artifact(const Piece& piece, const std::string& artifactId,
                                         TimePoint now);
};

}  // namespace klovi::engine
