// NoteArtifact: the finished note of one meeting recording, quick note or
// import (title, origin, whole Markdown with its sections, a structured slot,
// statistics, summarization outcome). It is the unit of delivery, kept once
// by the artifact store and referred to by receipts through its id.
//
// A versioned record (entity "NoteArtifact", schema version 1) read and
// written only through SchemaCodec; the JSON form is in FORMAT.md. Absent
// optionals are left out of the JSON; a null optional member reads as absent,
// a null required member fails. The records check nothing when built.
//
// Equality: every field equal, texts by Unicode canonical equivalence,
// doubles by floating-point equality, maps as maps.
//
// Threading: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/delivery/core/json.h"

namespace klovi::delivery {

enum class ArtifactKind {
  meeting,      // "meeting"
  quickNote,    // "quick-note"
  importText,   // "import-text"
  importAudio,  // "import-audio"
};
inline constexpr std::array<ArtifactKind, 4> kAllArtifactKinds = {
    ArtifactKind::meeting, ArtifactKind::quickNote, ArtifactKind::importText,
    ArtifactKind::importAudio};
std::string_view rawValue(ArtifactKind kind);
std::optional<ArtifactKind> parseArtifactKind(std::string_view text);

enum class ArtifactSourceType {
  live,         // "live"
  import,       // "import"
  importAudio,  // "import-audio"
  quickNote,    // "quick-note"
};
inline constexpr std::array<ArtifactSourceType, 4> kAllArtifactSourceTypes = {
    ArtifactSourceType::live, ArtifactSourceType::import, ArtifactSourceType::importAudio,
    ArtifactSourceType::quickNote};
std::string_view rawValue(ArtifactSourceType type);
std::optional<ArtifactSourceType> parseArtifactSourceType(std::string_view text);

enum class SummaryStatus {
  ok,       // "ok"
  failed,   // "failed"
  skipped,  // "skipped"
};
inline constexpr std::array<SummaryStatus, 3> kAllSummaryStatuses = {
    SummaryStatus::ok, SummaryStatus::failed, SummaryStatus::skipped};
std::string_view rawValue(SummaryStatus status);
std::optional<SummaryStatus> parseSummaryStatus(std::string_view text);

struct ArtifactSource {
  ArtifactSourceType type = ArtifactSourceType::live;
  std::optional<std::string> audioPath;     // "audio_path"
  std::optional<std::string> originalPath;  // "original_path"
  std::string label;                        // "label": missing or null reads as ""

  [[nodiscard]] static std::expected<ArtifactSource, DecodeFailure> decode(
      const ObjectReader& reader);
  void encode(ObjectWriter& writer) const;
  friend bool operator==(const ArtifactSource& a, const ArtifactSource& b);
};

struct ArtifactSections {
  std::optional<std::string> summaryMarkdown;  // "summary_markdown"
  std::string transcriptMarkdown;              // "transcript_markdown"
  std::optional<std::string> prefixMarkdown;   // "prefix_markdown"
  // "frontmatter"; an empty map is written as {}.
  std::optional<std::map<std::string, std::string>> frontmatter;

  [[nodiscard]] static std::expected<ArtifactSections, DecodeFailure> decode(
      const ObjectReader& reader);
  void encode(ObjectWriter& writer) const;
  friend bool operator==(const ArtifactSections& a, const ArtifactSections& b);
};

// One JSON object: "schema" beside one member per entry of `extra`, so that
// members no reader of this build knows survive a read and a write. Reading
// never puts "schema" into `extra`; when a caller does, `schema` wins on
// writing.
struct StructuredSlot {
  int64_t schema = 1;
  JSONValue::Object extra;

  // The key of `extra` naming the origin artifact of a re-summary.
  static constexpr std::string_view kSummaryOfArtifactIdKey = "summary_of_artifact_id";

  [[nodiscard]] static std::expected<StructuredSlot, DecodeFailure> decode(
      const ObjectReader& reader);
  void encode(ObjectWriter& writer) const;
  friend bool operator==(const StructuredSlot& a, const StructuredSlot& b);
};

struct ArtifactContent {
  std::string markdown;  // "markdown": the note's whole Markdown
  ArtifactSections sections;
  // "structured": missing or null reads as schema 1 with no extras.
  StructuredSlot structured;

  [[nodiscard]] static std::expected<ArtifactContent, DecodeFailure> decode(
      const ObjectReader& reader);
  void encode(ObjectWriter& writer) const;
  friend bool operator==(const ArtifactContent& a, const ArtifactContent& b);
};

// All five written always and required when read.
struct ArtifactStats {
  double durationSec = 0;    // "duration_sec"
  int64_t words = 0;         // "words"
  double talkSecMe = 0;      // "talk_sec_me": the microphone track
  double talkSecOthers = 0;  // "talk_sec_others": the system-audio track
  bool hasSpeakers = false;  // "has_speakers"

  [[nodiscard]] static std::expected<ArtifactStats, DecodeFailure> decode(
      const ObjectReader& reader);
  void encode(ObjectWriter& writer) const;
  friend bool operator==(const ArtifactStats& a, const ArtifactStats& b) = default;
};

struct NoteArtifact {
  static constexpr std::string_view entityName = "NoteArtifact";
  static constexpr int64_t schemaVersion = 1;

  int64_t v = schemaVersion;                        // "v"
  std::string artifactId;                           // "artifact_id"
  ArtifactKind kind = ArtifactKind::meeting;        // "kind"
  int64_t createdAt = 0;                            // "created_at": whole seconds since the epoch
  std::optional<int64_t> capturedAt;                // "captured_at"
  std::string title;                                // "title"
  ArtifactSource source;                            // "source"
  ArtifactContent content;                          // "content"
  SummaryStatus summaryStatus = SummaryStatus::ok;  // "summary_status"
  std::optional<std::string> summaryErrorClass;     // "summary_error_class"
  std::optional<ArtifactStats> stats;               // "stats"

  // Reads the members in the order above; the first failure is reported.
  [[nodiscard]] static std::expected<NoteArtifact, DecodeFailure> decode(
      const ObjectReader& reader);
  void encode(ObjectWriter& writer) const;

  // Equal in every field except createdAt.
  bool equalsIgnoringCreatedAt(const NoteArtifact& other) const;
  friend bool operator==(const NoteArtifact& a, const NoteArtifact& b);
};

}  // namespace klovi::delivery
