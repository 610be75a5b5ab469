/*
 * Derives a separate summary note from an existing one and records which note it came from. The id
 * depends only on the original id and the summary text, so making the same summary again yields
 * the same id. The link back is stored among the structured extras, where origin() looks it up.
 */
#include "klovi/delivery/core/sibling_summary_artifact.h"

#include <fmt/format.h>

#include "core/naming_unicode.h"
#include "core/store_io.h"
#include "klovi/delivery/core/profile_fingerprint.h"
#include "klovi/platform/clock.h"

namespace klovi::delivery {
namespace {

constexpr size_t kMaxIdCharacters = 96;

// A grapheme of more than one byte is refused here, so whatever passes is a single ASCII byte.
bool isIdCharacter(std::string_view character) {
  if (character.size() != 1) return false;
  const char c = character.front();
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

std::string SiblingSummaryArtifact::artifactId(std::string_view originalArtifactId,
                                               std::string_view summaryMarkdown) {
  std::string cleaned;
  size_t start = 0;
  size_t kept = 0;
  for (size_t end : unicode::graphemeEnds(originalArtifactId)) {
    // The limit counts graphemes, yet each adds exactly one byte to `cleaned`, which therefore
    // stays within 96 bytes. "a/é" becomes "a--".
    if (kept == kMaxIdCharacters) break;
    const std::string_view character = originalArtifactId.substr(start, end - start);
    if (isIdCharacter(character)) {
      cleaned.append(character);
    } else {
      cleaned.push_back('-');
    }
    ++kept;
    start = end;
  }
  // Hashes the full original id, not the cleaned one: "a/b" and "a:b" both clean to "a-b" but feed
  // different bytes to the hash. The NUL marks where the id ends, so "ab" with "c" differs from
  // "a" with "bc".
  std::string bytes(originalArtifactId);
  bytes.push_back('\0');
  bytes.append(summaryMarkdown);
  return fmt::format("{}-summary-{:016x}", cleaned, ProfileFingerprint::fnv1a64(bytes));
}

std::string SiblingSummaryArtifact::title(std::string_view originalTitle) {
  const std::string_view trimmed = internal::trimWhitespace(originalTitle);
  // A blank title gives plain "Summary", while "  Standup " gives the prefix, a dash and
  // "Standup".
  if (trimmed.empty()) return "Summary";
  return "Summary \u2014 " + std::string(trimmed);
}

NoteArtifact SiblingSummaryArtifact::artifact(const NoteArtifact& origin,
                                              std::string_view summaryMarkdown,
                                              std::chrono::system_clock::time_point now) {
  NoteArtifact out;
  out.v = NoteArtifact::schemaVersion;
  out.artifactId = artifactId(origin.artifactId, summaryMarkdown);
  out.kind = origin.kind;
  // Creation time is that of the summary; the capture time below stays the origin's.
  out.createdAt = platform::unixSeconds(now);
  out.capturedAt = origin.capturedAt;
  out.title = title(origin.title);
  out.source = origin.source;
  out.content.markdown = std::string(summaryMarkdown);
  out.content.sections.summaryMarkdown = std::string(summaryMarkdown);
  out.content.sections.transcriptMarkdown.clear();
  out.content.structured = origin.content.structured;
  // The copied extras may already hold this key when the origin is itself a sibling; overwriting
  // makes the link name the immediate origin.
  out.content.structured.extra.insert_or_assign(std::string(originKey),
                                                JSONValue::string(origin.artifactId));
  out.summaryStatus = SummaryStatus::ok;
  return out;
}

std::optional<std::string> SiblingSummaryArtifact::origin(const NoteArtifact& artifact) {
  const JSONValue::Object& extra = artifact.content.structured.extra;
  auto found = extra.find(originKey);
  if (found == extra.end()) return std::nullopt;
  const std::string* text = found->second.stringValue();
  // A value under the key that is not a string counts as no origin.
  if (text == nullptr) return std::nullopt;
  return *text;
}

}  // namespace klovi::delivery
