/*
 * Builds the search keys that tie log lines to one history entry or outbox row. Both factories
 * fill the same optional fields, and keys() reduces them to a trimmed list without duplicates,
 * which also supplies the identity text. A subject without usable keys is identified by its title
 * instead.
 */
#include "klovi/app/history/transcribe_log_subject.h"

#include <algorithm>
#include <string_view>

#include "klovi/library/recording_row.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

constexpr std::string_view kRunMarkerPrefix = "TRANSCRIPT_PENDING_";

bool isDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "TRANSCRIPT_PENDING_" and two runs of ASCII digits joined by "_".
bool isRunMarker(std::string_view id) {
  if (!id.starts_with(kRunMarkerPrefix)) return false;
  const std::string_view rest = id.substr(kRunMarkerPrefix.size());
  // Splits at the first underscore, so "TRANSCRIPT_PENDING_20_7" passes while
  // "TRANSCRIPT_PENDING_20_7_1" fails: "7_1" isn't all digits.
  const std::size_t underscore = rest.find('_');
  return underscore != std::string_view::npos && isDigits(rest.substr(0, underscore)) &&
         isDigits(rest.substr(underscore + 1));
}

std::string_view fileName(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<std::string> TranscribeLogSubject::keys() const {
  std::vector<std::string> candidates;
  if (marker) candidates.push_back(*marker);
  // Only the file name is used, so a line matches whichever folder it gives for the audio.
  if (audioPath) candidates.emplace_back(fileName(*audioPath));
  if (targetPath) candidates.push_back(*targetPath);
  candidates.insert(candidates.end(), extraKeys.begin(), extraKeys.end());

  std::vector<std::string> kept;
  for (const std::string& candidate : candidates) {
    const std::string_view key = platform::unicode::trimWhiteSpace(candidate);
    // Keys are matched as substrings, so a very short one would pick up unrelated lines. This also
    // drops empty keys, such as the name of a path ending in "/".
    if (platform::unicode::graphemeCount(key) < kMinKeyLength) continue;
    // The first occurrence wins, which keeps the order stable for id().
    if (std::find(kept.begin(), kept.end(), key) != kept.end()) continue;
    kept.emplace_back(key);
  }
  return kept;
}

std::string TranscribeLogSubject::id() const {
  const std::vector<std::string> kept = keys();
  if (kept.empty()) return "title:" + title;
  std::string joined;
  for (const std::string& key : kept) {
    // A control character separates the keys so that neighbours don't run together into the text
    // of a different list.
    if (!joined.empty()) joined += '\x1f';
    joined += key;
  }
  return joined;
}

TranscribeLogSubject TranscribeLogSubject::history(const HistoryEntry& entry,
                                                   const std::optional<std::string>& noteTitle) {
  const library::RecordingRow& row = entry.row;
  return TranscribeLogSubject{
      .title = library::RecordingRow::noteDisplayName(row.target, noteTitle),
      .marker = library::RecordingRow::ledgerMarker(row.id),
      .audioPath = row.audio,
      .targetPath = row.target,
      .extraKeys = {},
  };
}

TranscribeLogSubject TranscribeLogSubject::outbox(const OutboxRow& row) {
  TranscribeLogSubject subject;
  // Either way the artifact id becomes a candidate key; the form only decides which field carries
  // it.
  if (isRunMarker(row.artifactId)) {
    subject.marker = row.artifactId;
  } else {
    subject.extraKeys.push_back(row.artifactId);
  }
  if (row.receiptId) subject.extraKeys.push_back(*row.receiptId);
  subject.title = row.title && !row.title->empty() ? *row.title : row.artifactId;
  return subject;
}

}  // namespace klovi::app
