// Read-only views of a note: one section of a saved note artifact, and the
// statistics block of a note computed from its transcript.
//
// Safe on any thread.
#pragma once

#include <array>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "klovi/delivery/core/note_artifact.h"
#include "klovi/engine/text_verb_error.h"

namespace klovi::platform {
class Clock;
class Environment;
class FileSystem;
}  // namespace klovi::platform

namespace klovi::engine {

enum class ArtifactSectionField { transcript, kind, sourceLine };

// "transcript", "kind", "source-line".
std::string_view rawValue(ArtifactSectionField field);
// The field whose raw value is `word`, or none.
std::optional<ArtifactSectionField> artifactSectionField(std::string_view word);

struct ArtifactSectionValue {
  std::string text;
  friend bool operator==(const ArtifactSectionValue&, const ArtifactSectionValue&) = default;
};
struct ArtifactSectionMissing {
  std::string message;
  friend bool operator==(const ArtifactSectionMissing&, const ArtifactSectionMissing&) = default;
};
using ArtifactSectionResult = std::variant<ArtifactSectionValue, ArtifactSectionMissing>;

// The section of the artifact `id` saved under the state folder that `env`
// names (`system` supplies the home folder). Every problem with the
// artifact, an unreadable or undecodable file included, is a missing result
// with its reason. Never fails.
ArtifactSectionResult artifactSection(platform::FileSystem& fs, std::string_view id,
                                      ArtifactSectionField field,
                                      const std::map<std::string, std::string>& env,
                                      platform::Environment& system);

// The statistics read back from a usage-ledger line: none when the line does
// not parse or has neither words nor duration.
std::optional<delivery::ArtifactStats> artifactStats(std::string_view usageLine);

// The artifact-stats line of a transcript file and its audio (none: no
// audio): one JSON object with sorted keys and no newline, or none when the
// transcript has no words and no duration. Errors: kRead for a transcript
// that is missing, linked, irregular or over 64 MiB ("notRegularFile",
// "tooLarge"), kDecode for one that does not decode, kEncode for statistics
// that cannot be encoded. The audio is probed through `fs` within a budget
// on `clock`.
[[nodiscard]] std::expected<std::optional<std::string>, TextVerbError> artifactStatsLine(
    platform::FileSystem& fs, platform::Clock& clock, const std::string& transcriptPath,
    const std::optional<std::string>& audio);

}  // namespace klovi::engine
