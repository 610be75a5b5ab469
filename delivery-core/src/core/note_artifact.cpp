/*
 * Maps note artifacts and their nested records to and from JSON objects, and decides when two of
 * them count as equal. Most records are driven by one constant field table that serves both decode
 * and encode, so a key is spelled once for the two directions. StructuredSlot works by hand,
 * because it has to carry keys it does not know. Equality compares text by canonical equivalence,
 * so a composed and a decomposed spelling of the same title match.
 */
#include "klovi/delivery/core/note_artifact.h"

#include "core/record_fields.h"
#include "core/unicode_text.h"
#include "klovi/delivery/core/json.h"
#include "klovi/platform/try.h"
#include "klovi/platform/unicode.h"

namespace klovi::delivery {
namespace {

// rawValue returns these texts and the parser accepts them, so a changed spelling affects both
// directions at once, and an artifact written with the former text no longer matches an entry.
constexpr internal::EnumNames<ArtifactKind, 4> kKindNames{{
    "meeting",
    "quick-note",
    "import-text",
    "import-audio",
}};
// "import-audio" and "quick-note" are also kinds, the other two texts are not, so this table and
// the one above cannot stand in for each other.
constexpr internal::EnumNames<ArtifactSourceType, 4> kSourceTypeNames{{
    "live",
    "import",
    "import-audio",
    "quick-note",
}};
constexpr internal::EnumNames<SummaryStatus, 3> kSummaryStatusNames{{"ok", "failed", "skipped"}};

using internal::defaulted;
using internal::enumeration;
using internal::field;
using internal::optionalTextsEquivalent;
using internal::RecordFields;
using platform::unicode::canonicallyEquivalent;

// Each entry ties a JSON key to the member it stands for; the enumeration entry also carries the
// function that parses its text.
constexpr RecordFields kSourceFields{
    enumeration("type", &ArtifactSource::type, &parseArtifactSourceType),
    field("audio_path", &ArtifactSource::audioPath),
    field("original_path", &ArtifactSource::originalPath),
    defaulted("label", &ArtifactSource::label)};

constexpr RecordFields kSectionsFields{
    field("summary_markdown", &ArtifactSections::summaryMarkdown),
    field("transcript_markdown", &ArtifactSections::transcriptMarkdown),
    field("prefix_markdown", &ArtifactSections::prefixMarkdown),
    field("frontmatter", &ArtifactSections::frontmatter)};

constexpr RecordFields kContentFields{field("markdown", &ArtifactContent::markdown),
                                      field("sections", &ArtifactContent::sections),
                                      defaulted("structured", &ArtifactContent::structured)};

constexpr RecordFields kStatsFields{field("duration_sec", &ArtifactStats::durationSec),
                                    field("words", &ArtifactStats::words),
                                    field("talk_sec_me", &ArtifactStats::talkSecMe),
                                    field("talk_sec_others", &ArtifactStats::talkSecOthers),
                                    field("has_speakers", &ArtifactStats::hasSpeakers)};

// The outermost table; source, content and stats have tables of their own above. A field added
// here must also be added to equalsIgnoringCreatedAt, which lists its fields by hand.
constexpr RecordFields kArtifactFields{
    field("v", &NoteArtifact::v),
    field("artifact_id", &NoteArtifact::artifactId),
    enumeration("kind", &NoteArtifact::kind, &parseArtifactKind),
    field("created_at", &NoteArtifact::createdAt),
    field("captured_at", &NoteArtifact::capturedAt),
    field("title", &NoteArtifact::title),
    field("source", &NoteArtifact::source),
    field("content", &NoteArtifact::content),
    enumeration("summary_status", &NoteArtifact::summaryStatus, &parseSummaryStatus),
    field("summary_error_class", &NoteArtifact::summaryErrorClass),
    field("stats", &NoteArtifact::stats)};

}  // namespace

std::string_view rawValue(ArtifactKind kind) { return kKindNames.name(kind); }
std::optional<ArtifactKind> parseArtifactKind(std::string_view text) {
  return kKindNames.parse(text);
}
std::string_view rawValue(ArtifactSourceType type) { return kSourceTypeNames.name(type); }
std::optional<ArtifactSourceType> parseArtifactSourceType(std::string_view text) {
  return kSourceTypeNames.parse(text);
}
std::string_view rawValue(SummaryStatus status) { return kSummaryStatusNames.name(status); }
std::optional<SummaryStatus> parseSummaryStatus(std::string_view text) {
  return kSummaryStatusNames.parse(text);
}

// ArtifactSource

std::expected<ArtifactSource, DecodeFailure> ArtifactSource::decode(const ObjectReader& reader) {
  return kSourceFields.decode(reader);
}

void ArtifactSource::encode(ObjectWriter& writer) const { kSourceFields.encode(*this, writer); }

bool operator==(const ArtifactSource& a, const ArtifactSource& b) {
  return a.type == b.type && optionalTextsEquivalent(a.audioPath, b.audioPath) &&
         optionalTextsEquivalent(a.originalPath, b.originalPath) &&
         canonicallyEquivalent(a.label, b.label);
}

// ArtifactSections

std::expected<ArtifactSections, DecodeFailure> ArtifactSections::decode(
    const ObjectReader& reader) {
  return kSectionsFields.decode(reader);
}

void ArtifactSections::encode(ObjectWriter& writer) const { kSectionsFields.encode(*this, writer); }

bool operator==(const ArtifactSections& a, const ArtifactSections& b) {
  // An absent frontmatter and a present but empty one are different values, so presence is
  // compared first. That check also makes it valid to dereference the map of `b` once `a` is known
  // to have one.
  if (a.frontmatter.has_value() != b.frontmatter.has_value()) return false;
  if (a.frontmatter && !internal::stringMapsEquivalent(*a.frontmatter, *b.frontmatter)) {
    return false;
  }
  return optionalTextsEquivalent(a.summaryMarkdown, b.summaryMarkdown) &&
         canonicallyEquivalent(a.transcriptMarkdown, b.transcriptMarkdown) &&
         optionalTextsEquivalent(a.prefixMarkdown, b.prefixMarkdown);
}

// StructuredSlot

std::expected<StructuredSlot, DecodeFailure> StructuredSlot::decode(const ObjectReader& reader) {
  // Keys other than "schema" are kept as raw JSON values so that encode can write them back:
  // {"schema": 2, "x": 1} gives schema 2 and an `extra` holding just "x". Without a "schema" key
  // the field keeps its initial value.
  StructuredSlot slot;
  bool sawSchema = false;
  for (size_t i = 0; i < reader.size(); ++i) {
    std::string_view key = reader.keyAt(i);
    ValueReader value = reader.valueAt(i);
    if (key == "schema") {
      // A repeated key is read once, the first time, as every reader here does.
      if (sawSchema) continue;
      sawSchema = true;
      // A value that readInt64 rejects ends the whole decode with that failure.
      slot.schema = KLOVI_TRY(value.readInt64());
      continue;
    }
    JSONValue member = KLOVI_TRY(value.readValue());
    // emplace leaves an existing entry alone, so the first value of a repeated key wins; the later
    // ones are still read, and a failure in them still ends the decode.
    slot.extra.emplace(std::string(key), std::move(member));
  }
  return slot;
}

void StructuredSlot::encode(ObjectWriter& writer) const {
  writer.merge(extra);
  // Set last: a "schema" entry a caller put into `extra` never hides the field.
  writer.setInt("schema", schema);
}

bool operator==(const StructuredSlot& a, const StructuredSlot& b) {
  // Wrapping both maps as JSON objects makes their members compare by the equality of JSONValue.
  return a.schema == b.schema && JSONValue::object(a.extra) == JSONValue::object(b.extra);
}

// ArtifactContent

std::expected<ArtifactContent, DecodeFailure> ArtifactContent::decode(const ObjectReader& reader) {
  return kContentFields.decode(reader);
}

void ArtifactContent::encode(ObjectWriter& writer) const { kContentFields.encode(*this, writer); }

bool operator==(const ArtifactContent& a, const ArtifactContent& b) {
  return canonicallyEquivalent(a.markdown, b.markdown) && a.sections == b.sections &&
         a.structured == b.structured;
}

// ArtifactStats

std::expected<ArtifactStats, DecodeFailure> ArtifactStats::decode(const ObjectReader& reader) {
  return kStatsFields.decode(reader);
}

void ArtifactStats::encode(ObjectWriter& writer) const { kStatsFields.encode(*this, writer); }

// NoteArtifact

std::expected<NoteArtifact, DecodeFailure> NoteArtifact::decode(const ObjectReader& reader) {
  return kArtifactFields.decode(reader);
}

void NoteArtifact::encode(ObjectWriter& writer) const { kArtifactFields.encode(*this, writer); }

// Covers every field of kArtifactFields except created_at, so two artifacts that differ just in
// when they were created compare equal. A field forgotten here would let artifacts that differ in
// it pass as the same.
bool NoteArtifact::equalsIgnoringCreatedAt(const NoteArtifact& other) const {
  return v == other.v && canonicallyEquivalent(artifactId, other.artifactId) &&
         kind == other.kind && capturedAt == other.capturedAt &&
         canonicallyEquivalent(title, other.title) && source == other.source &&
         content == other.content && summaryStatus == other.summaryStatus &&
         optionalTextsEquivalent(summaryErrorClass, other.summaryErrorClass) &&
         stats == other.stats;
}

bool operator==(const NoteArtifact& a, const NoteArtifact& b) {
  // Builds on the method above, so the field list is kept in one place.
  return a.createdAt == b.createdAt && a.equalsIgnoringCreatedAt(b);
}

}  // namespace klovi::delivery
