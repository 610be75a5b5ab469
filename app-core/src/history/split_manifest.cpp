/*
 * Builds the JSON bytes that tell the split script where to cut and where the pieces go. Cut times
 * are filtered, sorted and freed of duplicates first; the cuts left over then give one bucket more
 * than their number, all with the same destination. No usable cut, a relative source note, text
 * that isn't valid UTF-8 or a failed write gives nullopt, not a partial manifest.
 */
#include "klovi/app/history/split_manifest.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "klovi/json/json_value.h"
#include "klovi/json/writer.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

using json::JSONValue;

// The folder that holds `path`: its last component (and any trailing "/")
// removed; "/" for a file at the root.
std::string folderOf(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// NaN has to go before the sort, which needs a consistent order, and the sort has to come before
// unique, which drops only adjacent repeats. {90, 30, 90, -5} becomes {30, 90}.
std::vector<double> usableCuts(std::span<const double> cutTimes) {
  std::vector<double> cuts;
  for (const double t : cutTimes)
    if (std::isfinite(t) && t > 0) cuts.push_back(t);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

bool allValidUtf8(std::initializer_list<std::string_view> texts) {
  return std::all_of(texts.begin(), texts.end(),
                     [](std::string_view t) { return platform::unicode::isValidUtf8(t); });
}

}  // namespace

std::optional<std::string> SplitManifest::data(const SplitTarget& target,
                                               std::span<const double> cutTimes,
                                               bool archiveOriginal) {
  const std::vector<double> cuts = usableCuts(cutTimes);
  // A split without a cut is never started.
  if (cuts.empty()) return std::nullopt;

  JSONValue::Object document;
  document["source_audio"] = JSONValue::string(target.audio);
  document["transcript_json"] = JSONValue::string(target.transcriptJSON);
  if (!allValidUtf8({target.audio, target.transcriptJSON})) return std::nullopt;

  JSONValue::Object destination;
  if (const auto* vault = std::get_if<SplitDestination::Vault>(&target.destination.value)) {
    // The script resolves a relative folder against its own working folder:
    // pieces of a note without an absolute path would land anywhere.
    if (!vault->sourceNote.starts_with('/')) return std::nullopt;
    const std::string folder = folderOf(vault->sourceNote);
    if (!allValidUtf8({vault->sourceNote})) return std::nullopt;
    destination["type"] = JSONValue::string("new");
    destination["path"] = JSONValue::string(folder);
    // "source_note" and "archive_dir" are written together or not at all: archiving must be asked
    // for and the vault must name a non-empty folder.
    if (archiveOriginal && vault->archiveDir && !vault->archiveDir->empty()) {
      if (!allValidUtf8({*vault->archiveDir})) return std::nullopt;
      document["source_note"] = JSONValue::string(vault->sourceNote);
      document["archive_dir"] = JSONValue::string(*vault->archiveDir);
    }
  } else {
    const auto& profile = std::get<SplitDestination::Profile>(target.destination.value);
    destination["type"] = JSONValue::string("profile");
    if (profile.id) {
      const std::string_view id = platform::unicode::trimWhiteSpace(*profile.id);
      if (!allValidUtf8({id})) return std::nullopt;
      // A blank id counts as no id: the key is left out and the destination stays a plain
      // "profile".
      if (!id.empty()) destination["profile_id"] = JSONValue::string(std::string(id));
    }
  }

  if (target.sourceMarker && !target.sourceMarker->empty()) {
    if (!allValidUtf8({*target.sourceMarker})) return std::nullopt;
    document["source_marker"] = JSONValue::string(*target.sourceMarker);
  }
  // An unusable start time is left out without failing the manifest, unlike invalid text above.
  if (target.startedAt && std::isfinite(*target.startedAt) && *target.startedAt >= 0)
    document["source_started_at"] = JSONValue::number(*target.startedAt);

  JSONValue::Array buckets;
  // Runs once more than there are cuts. Cuts {30, 90} give 0 to 30, 30 to 90 and 90 to null; each
  // bucket starts where the one before ends, and the null leaves the last one open.
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    JSONValue::Object bucket;
    bucket["start"] = JSONValue::number(i == 0 ? 0.0 : cuts[i - 1]);
    bucket["end"] = i < cuts.size() ? JSONValue::number(cuts[i]) : JSONValue::null();
    bucket["destination"] = JSONValue::object(destination);
    buckets.push_back(JSONValue::object(std::move(bucket)));
  }
  document["buckets"] = JSONValue::array(std::move(buckets));

  auto bytes = json::write(document, json::WritePolicy::slashEscaped());
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace klovi::app
