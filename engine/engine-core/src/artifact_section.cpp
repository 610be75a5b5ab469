/*
 * Gives two independent readings of saved artifacts: one section as text, and the statistics drawn
 * from a transcript. The first loads the artifact by id from the store the environment points to
 * and picks the asked field, with a readable reason when there is nothing to return. The second
 * has a usage-ledger line built for the transcript, parses that JSON back and encodes the numbers
 * it finds as one line.
 */
#include "klovi/engine/artifact_section.h"

#include <fmt/format.h>

#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/obsidian_summary_block.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/engine/internal/engine_text.h"
#include "klovi/engine/usage_line.h"
#include "klovi/transcription/json_document.h"

namespace klovi::engine {
namespace {

// Both lookups below search this one table, so a word reads back to the field it came from. The
// length is part of the type and must grow with a new row.
constexpr std::array<std::pair<ArtifactSectionField, std::string_view>, 3> kFields = {{
    {ArtifactSectionField::transcript, "transcript"},
    {ArtifactSectionField::kind, "kind"},
    {ArtifactSectionField::sourceLine, "source-line"},
}};

// A missing key, a non-number or a negative number reads as 0.
double ledgerNumber(const JSONValue::Object& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return 0;
  std::optional<double> n = it->second.numericValue();
  // The negated comparison also catches NaN, which a plain `*n < 0` would let through, since
  // ordered comparisons with NaN are false.
  if (!n || !(*n >= 0)) return 0;
  return *n;
}

}  // namespace

std::string_view rawValue(ArtifactSectionField field) {
  for (const auto& [f, word] : kFields) {
    if (f == field) return word;
  }
  return {};
}

std::optional<ArtifactSectionField> artifactSectionField(std::string_view word) {
  for (const auto& [f, w] : kFields) {
    if (w == word) return f;
  }
  return std::nullopt;
}

ArtifactSectionResult artifactSection(platform::FileSystem& fs, std::string_view id,
                                      ArtifactSectionField field,
                                      const std::map<std::string, std::string>& env,
                                      platform::Environment& system) {
  auto environment = delivery::DeliveryEnvironment::fromEnvironment(env, system);
  auto artifact = environment.artifactStore(fs).load(id);
  if (!artifact) {
    return ArtifactSectionMissing{
        fmt::format("no saved artifact {} ({})", id, delivery::describe(artifact.error()))};
  }
  const std::string& transcript = artifact->content.sections.transcriptMarkdown;
  switch (field) {
    case ArtifactSectionField::transcript:
      // Trimming serves the test alone: a transcript that trims to nothing counts as missing,
      // while any other is returned untrimmed.
      if (text::trimmed(transcript).empty()) {
        return ArtifactSectionMissing{fmt::format("artifact {} has no transcript", id)};
      }
      return ArtifactSectionValue{transcript};
    case ArtifactSectionField::kind:
      return ArtifactSectionValue{std::string(delivery::rawValue(artifact->kind))};
    case ArtifactSectionField::sourceLine:
      if (auto line = delivery::ObsidianSummaryBlock::importSourceLine(transcript)) {
        return ArtifactSectionValue{*line};
      }
      return ArtifactSectionMissing{
          fmt::format("artifact {} is not an import (its transcript names no source)", id)};
  }
  return ArtifactSectionMissing{"unknown section"};
}

std::optional<delivery::ArtifactStats> artifactStats(std::string_view usageLine) {
  auto parsed = parseDocument(usageLine);
  if (!parsed || parsed->objectValue() == nullptr) return std::nullopt;
  const JSONValue::Object& o = *parsed->objectValue();
  double dur = ledgerNumber(o, "dur_sec");
  double wordsNumber = ledgerNumber(o, "words");
  // Beyond 2^63 the count no longer fits; such a line reads as no words.
  auto words = wordsNumber < 9.2e18 ? static_cast<std::int64_t>(wordsNumber) : 0;
  // Either number alone keeps the line: 0 words with 12.5 seconds gives statistics, while 0.4
  // words with 0 seconds is cut to 0 words and gives none.
  if (words == 0 && dur == 0) return std::nullopt;
  delivery::ArtifactStats stats;
  stats.durationSec = dur;
  stats.words = words;
  stats.talkSecMe = ledgerNumber(o, "talk_sec_me");
  stats.talkSecOthers = ledgerNumber(o, "talk_sec_others");
  auto speakers = o.find("has_speakers");
  stats.hasSpeakers = speakers != o.end() && speakers->second.boolValue().value_or(false);
  return stats;
}

std::expected<std::optional<std::string>, TextVerbError> artifactStatsLine(
    platform::FileSystem& fs, platform::Clock& clock, const std::string& transcriptPath,
    const std::optional<std::string>& audio) {
  auto line = usageLine(fs, clock, transcriptPath, audio, 0, "ok", "ok", UsageLineOptions{});
  if (!line) {
    auto kind = line.error().kind == UsageLineError::Kind::kDecode ? TextVerbError::Kind::kDecode
                                                                   : TextVerbError::Kind::kRead;
    return std::unexpected(TextVerbError{kind, line.error().description()});
  }
  auto stats = artifactStats(*line);
  // Having no statistics is a success that holds an empty optional, so a caller must test both the
  // expected and the optional inside it.
  if (!stats) return std::optional<std::string>();
  auto encoded = delivery::SchemaCodec::encodeLine(*stats);
  if (!encoded) {
    return std::unexpected(
        TextVerbError{TextVerbError::Kind::kEncode, "statistics cannot be encoded"});
  }
  return std::optional<std::string>(std::move(*encoded));
}

}  // namespace klovi::engine
