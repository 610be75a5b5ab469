/*
 * Gathers the absolute audio paths that a history row and its note name, and removes from a text
 * the lines that mention such paths. The redaction first scans the whole text once, and goes line
 * by line only when that scan finds something.
 */
#include "klovi/library/audio_references.h"

namespace klovi::library {
namespace {

constexpr std::string_view kAudioLine = "_Audio:";

bool holdsNeedle(std::string_view text, const std::vector<std::string>& needles) {
  for (const auto& needle : needles) {
    // An empty needle is found in every text, so without this test one would make redact() drop
    // every line.
    if (!needle.empty() && text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> AudioReferences::paths(const std::optional<RecordingRow>& row,
                                                const std::optional<NoteText>& note) {
  std::vector<std::string> out;
  // Points into `row`, so the note's path can be compared with it and an equal one is not listed
  // twice.
  const auto* rowAudio = row && row->audio && row->audio->starts_with('/') ? &*row->audio : nullptr;
  if (rowAudio) out.push_back(*rowAudio);
  if (note && note->audioPath && note->audioPath->starts_with('/') &&
      (rowAudio == nullptr || *note->audioPath != *rowAudio)) {
    out.push_back(*note->audioPath);
  }
  return out;
}

bool AudioReferences::mayHold(std::string_view text, const std::vector<std::string>& needles) {
  return text.find(kAudioLine) != std::string_view::npos || holdsNeedle(text, needles);
}

std::string AudioReferences::redact(std::string_view text, const std::vector<std::string>& paths) {
  if (!mayHold(text, paths)) return std::string(text);
  std::string kept;
  kept.reserve(text.size());
  bool dropped = false;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto lf = text.find('\n', start);
    const auto end = lf == std::string_view::npos ? text.size() : lf + 1;
    const auto line = text.substr(start, end - start);
    // Indentation is skipped for the label test only: "  _Audio: x" goes, while "see _Audio: x"
    // stays unless it holds one of the paths.
    const auto content = line.substr(line.find_first_not_of(" \t") == std::string_view::npos
                                         ? line.size()
                                         : line.find_first_not_of(" \t"));
    if (content.starts_with(kAudioLine) || holdsNeedle(line, paths)) {
      dropped = true;
    } else {
      kept.append(line);
    }
    start = end;
  }
  return dropped ? kept : std::string(text);
}

}  // namespace klovi::library
