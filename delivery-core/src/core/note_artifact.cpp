#include "klovi/delivery/core/note_artifact.h"

#include "klovi/delivery/core/json.h"
#include "klovi/platform/try.h"
#include "klovi/platform/unicode.h"
#include "core/unicode_text.h"

namespace klovi::delivery {
namespace {

constexpr internal::EnumNames<ArtifactKind, 4> kKindNames{{
    "meeting",
    "quick-note",
    "import-text",
    "import-audio",
}};
constexpr internal::EnumNames<ArtifactSourceType, 4> kSourceTypeNames{{
    "live",
    "import",
    "import-audio",
    "quick-note",
}};
constexpr internal::EnumNames<SummaryStatus, 3> kSummaryStatusNames{{"ok", "failed", "skipped"}};

using internal::optionalTextsEquivalent;
using platform::unicode::canonicallyEquivalent;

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
  ArtifactSource source;
  source.type = KLOVI_TRY(reader.enumeration("type", &parseArtifactSourceType));
  source.audioPath = KLOVI_TRY(reader.optionalString("audio_path"));
  source.originalPath = KLOVI_TRY(reader.optionalString("original_path"));
  source.label = KLOVI_TRY(reader.optionalString("label")).value_or(std::string());
  return source;
}

void ArtifactSource::encode(ObjectWriter& writer) const {
  writer.setString("type", std::string(rawValue(type)));
  writer.setOptionalString("audio_path", audioPath);
  writer.setOptionalString("original_path", originalPath);
  writer.setString("label", label);
}

bool operator==(const ArtifactSource& a, const ArtifactSource& b) {
  return a.type == b.type && optionalTextsEquivalent(a.audioPath, b.audioPath) &&
         optionalTextsEquivalent(a.originalPath, b.originalPath) &&
         canonicallyEquivalent(a.label, b.label);
}

// ArtifactSections

std::expected<ArtifactSections, DecodeFailure> ArtifactSections::decode(
    const ObjectReader& reader) {
  ArtifactSections sections;
  sections.summaryMarkdown = KLOVI_TRY(reader.optionalString("summary_markdown"));
  sections.transcriptMarkdown = KLOVI_TRY(reader.string("transcript_markdown"));
  sections.prefixMarkdown = KLOVI_TRY(reader.optionalString("prefix_markdown"));
  sections.frontmatter = KLOVI_TRY(reader.optionalStringMap("frontmatter"));
  return sections;
}

void ArtifactSections::encode(ObjectWriter& writer) const {
  writer.setOptionalString("summary_markdown", summaryMarkdown);
  writer.setString("transcript_markdown", transcriptMarkdown);
  writer.setOptionalString("prefix_markdown", prefixMarkdown);
  if (frontmatter) writer.setStringMap("frontmatter", *frontmatter);
}

bool operator==(const ArtifactSections& a, const ArtifactSections& b) {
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
  StructuredSlot slot;
  bool sawSchema = false;
  for (size_t i = 0; i < reader.size(); ++i) {
    std::string_view key = reader.keyAt(i);
    ValueReader value = reader.valueAt(i);
    if (key == "schema") {
      // A repeated key is read once, the first time, as every reader here does.
      if (sawSchema) continue;
      sawSchema = true;
      slot.schema = KLOVI_TRY(value.readInt64());
      continue;
    }
    JSONValue member = KLOVI_TRY(value.readValue());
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
  return a.schema == b.schema && JSONValue::object(a.extra) == JSONValue::object(b.extra);
}

// ArtifactContent

std::expected<ArtifactContent, DecodeFailure> ArtifactContent::decode(const ObjectReader& reader) {
  ArtifactContent content;
  content.markdown = KLOVI_TRY(reader.string("markdown"));
  content.sections = KLOVI_TRY(reader.record<ArtifactSections>("sections"));
  std::optional<StructuredSlot> structured =
      KLOVI_TRY(reader.optionalRecord<StructuredSlot>("structured"));
  if (structured) content.structured = std::move(*structured);
  return content;
}

void ArtifactContent::encode(ObjectWriter& writer) const {
  writer.setString("markdown", markdown);
  writer.setRecord("sections", sections);
  writer.setRecord("structured", structured);
}

bool operator==(const ArtifactContent& a, const ArtifactContent& b) {
  return canonicallyEquivalent(a.markdown, b.markdown) && a.sections == b.sections &&
         a.structured == b.structured;
}

// ArtifactStats

std::expected<ArtifactStats, DecodeFailure> ArtifactStats::decode(const ObjectReader& reader) {
  ArtifactStats stats;
  stats.durationSec = KLOVI_TRY(reader.number("duration_sec"));
  stats.words = KLOVI_TRY(reader.int64("words"));
  stats.talkSecMe = KLOVI_TRY(reader.number("talk_sec_me"));
  stats.talkSecOthers = KLOVI_TRY(reader.number("talk_sec_others"));
  stats.hasSpeakers = KLOVI_TRY(reader.boolean("has_speakers"));
  return stats;
}

void ArtifactStats::encode(ObjectWriter& writer) const {
  writer.setNumber("duration_sec", durationSec);
  writer.setInt("words", words);
  writer.setNumber("talk_sec_me", talkSecMe);
  writer.setNumber("talk_sec_others", talkSecOthers);
  writer.setBool("has_speakers", hasSpeakers);
}

// NoteArtifact

std::expected<NoteArtifact, DecodeFailure> NoteArtifact::decode(const ObjectReader& reader) {
  NoteArtifact artifact;
  artifact.v = KLOVI_TRY(reader.int64("v"));
  artifact.artifactId = KLOVI_TRY(reader.string("artifact_id"));
  artifact.kind = KLOVI_TRY(reader.enumeration("kind", &parseArtifactKind));
  artifact.createdAt = KLOVI_TRY(reader.int64("created_at"));
  artifact.capturedAt = KLOVI_TRY(reader.optionalInt64("captured_at"));
  artifact.title = KLOVI_TRY(reader.string("title"));
  artifact.source = KLOVI_TRY(reader.record<ArtifactSource>("source"));
  artifact.content = KLOVI_TRY(reader.record<ArtifactContent>("content"));
  artifact.summaryStatus = KLOVI_TRY(reader.enumeration("summary_status", &parseSummaryStatus));
  artifact.summaryErrorClass = KLOVI_TRY(reader.optionalString("summary_error_class"));
  artifact.stats = KLOVI_TRY(reader.optionalRecord<ArtifactStats>("stats"));
  return artifact;
}

void NoteArtifact::encode(ObjectWriter& writer) const {
  writer.setInt("v", v);
  writer.setString("artifact_id", artifactId);
  writer.setString("kind", std::string(rawValue(kind)));
  writer.setInt("created_at", createdAt);
  writer.setOptionalInt("captured_at", capturedAt);
  writer.setString("title", title);
  writer.setRecord("source", source);
  writer.setRecord("content", content);
  writer.setString("summary_status", std::string(rawValue(summaryStatus)));
  writer.setOptionalString("summary_error_class", summaryErrorClass);
  writer.setOptionalRecord("stats", stats);
}

bool NoteArtifact::equalsIgnoringCreatedAt(const NoteArtifact& other) const {
  return v == other.v && canonicallyEquivalent(artifactId, other.artifactId) &&
         kind == other.kind &&
         capturedAt == other.capturedAt && canonicallyEquivalent(title, other.title) &&
         source == other.source && content == other.content &&
         summaryStatus == other.summaryStatus &&
         optionalTextsEquivalent(summaryErrorClass, other.summaryErrorClass) &&
         stats == other.stats;
}

bool operator==(const NoteArtifact& a, const NoteArtifact& b) {
  return a.createdAt == b.createdAt && a.equalsIgnoringCreatedAt(b);
}

}  // namespace klovi::delivery
