/*
 * Works out what a history row can offer and say: sharing, opening, resummarizing, splitting,
 * retrying a summary, the days its audio has left and its short labels. The functions keep no
 * state; they combine the row and its delivery record with fresh looks at the file system, so an
 * answer holds only for the moment it was given. Sharing, resummarizing and splitting build on two
 * of them: shareableNoteFile finds a note file that exists, movedNote the path of one that is
 * gone. Input that is missing or unreadable gives none or the more cautious answer.
 */
#include "klovi/app/history/history_derived.h"

#include <cmath>
#include <memory>
#include <utility>
#include <variant>

#include "klovi/app/history/standardized_path.h"
#include "klovi/app/notes/note_opener.h"
#include "klovi/app/routes/local_model_choice.h"
#include "klovi/app/settings/llm_provider.h"
#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/destination_paths.h"
#include "klovi/delivery/core/notion_id.h"
#include "klovi/json/parser.h"
#include "klovi/library/recording_row.h"
#include "klovi/platform/unicode.h"

namespace klovi::app::HistoryDerived {
namespace {

using library::DeliveryJoin;
using library::DeliveryJoinStatus;
using library::HistorySource;
using library::HistorySummaryStatus;

constexpr std::string_view kSeparator = " \u00B7 ";
// Bounds the upward walk in vaultRoot, and with it the number of lstat calls for a very deep path.
constexpr int kVaultRootSearchDepth = 64;

bool isDelivered(const DeliveryJoin* join) {
  return join != nullptr && join->status == DeliveryJoinStatus::delivered;
}

// Accepts absolute paths with a lower-case ending only: "notes/a.md" and "/notes/a.MD" are both
// refused.
bool isMarkdownPath(std::string_view path) {
  return path.starts_with('/') && path.ends_with(".md");
}

// Uses lstat, so a symbolic link does not count, even when it leads to a regular file.
bool isRegularFile(platform::FileSystem& fs, const std::string& path) {
  if (path.empty()) return false;
  const auto status = fs.lstat(path);
  return status && status->isRegular();
}

bool hasIdShapedNoteId(const DeliveryJoin* join) {
  return isDelivered(join) && join->noteId && NoteOpener::isNoteIdShaped(*join->noteId);
}

// Works on the text alone: "/a/b.md" gives "/a", "/a" gives "/" and "b.md" gives an empty string.
// The parent of "/" is "/" again, so a loop that climbs needs its own end.
std::string parentOf(std::string_view path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// Opens a file for a bounded read the way every sidecar and note read here
// does: no final link followed, never waiting on a FIFO.
std::unique_ptr<platform::File> openForBoundedRead(platform::FileSystem& fs,
                                                   const std::string& path) {
  auto file = fs.open(path, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) return nullptr;
  return std::move(*file);
}

// The text without white space and line breaks at both ends.
std::string trimmed(std::string_view text) {
  return std::string(platform::unicode::trimWhiteSpace(text));
}

std::string transcriptPath(std::string_view audio) {
  return std::string(audio) + ".transcript.json";
}

}  // namespace

// Finds the file that stands for the note. A delivered note that carries a note id or a Notion
// page, or went through the notion connector, gives none even when the target could be opened.
// Otherwise the target comes before the delivered path, which must be an absolute .md path to a
// regular file. A delivery that has not landed does not rule out the target.
OptionalText shareableNoteFile(platform::FileSystem& fs, const DeliveryJoin* join,
                               const OptionalText& target, const OptionalText& vault) {
  if (isDelivered(join) && (join->noteId || join->notionPageId || join->connector == "notion")) {
    return std::nullopt;
  }
  if (target && NoteOpener::isOpenableNote(fs, target, vault)) return target;
  if (isDelivered(join) && join->path && isMarkdownPath(*join->path) &&
      isRegularFile(fs, *join->path)) {
    return join->path;
  }
  return std::nullopt;
}

// Gives the path where a recording's note is expected but no longer found. Without a delivery
// record only a target inside the vault qualifies; with one, only the path of a delivered obsidian
// or markdown_folder note. A delivery that failed or was interrupted gives none, since its note
// cannot be presumed to have been there.
OptionalText movedNote(platform::FileSystem& fs, const DeliveryJoin* join,
                       const OptionalText& target, const OptionalText& vault,
                       HistorySource source) {
  if (source != HistorySource::recording) return std::nullopt;
  if (shareableNoteFile(fs, join, target, vault)) return std::nullopt;
  OptionalText candidate;
  if (join == nullptr) {
    if (vault && target && delivery::pathIsInside(*target, *vault)) candidate = target;
  } else if (isDelivered(join) &&
             (join->connector == "obsidian" || join->connector == "markdown_folder")) {
    candidate = join->path;
  }
  if (!candidate || !isMarkdownPath(*candidate)) return std::nullopt;
  // A file that is present but was refused as shareable above, for instance because its delivery
  // carries a note id, has not moved.
  if (isRegularFile(fs, *candidate)) return std::nullopt;
  return candidate;
}

OptionalText notionLandingURL(const DeliveryJoin* join, bool notionEnabled) {
  return NoteOpener::notionLandingURL(join, notionEnabled);
}

bool noteOpenable(platform::FileSystem& fs, const DeliveryJoin* join, const OptionalText& target,
                  const OptionalText& vault, HistorySource source, bool notionEnabled) {
  if (NoteOpener::isOpenableNote(fs, target, vault)) return true;
  if (hasIdShapedNoteId(join)) return true;
  if (notionLandingURL(join, notionEnabled)) return true;
  // A moved note counts as openable although its file is gone.
  if (movedNote(fs, join, target, vault, source)) return true;
  // Also catches a delivered file whose record carries a note id, which shareableNoteFile refuses.
  return isDelivered(join) && join->path && isMarkdownPath(*join->path) &&
         isRegularFile(fs, *join->path);
}

// The order decides: a file comes before an Apple Notes id, and that before a moved note.
// shareHelp words the same choice, so a change of order here must be made there too.
ShareAction shareAction(platform::FileSystem& fs, const DeliveryJoin* join,
                        const OptionalText& target, const OptionalText& vault,
                        HistorySource source) {
  if (auto file = shareableNoteFile(fs, join, target, vault)) {
    return ShareAction::file(std::move(*file));
  }
  if (hasIdShapedNoteId(join)) return ShareAction::openInAppleNotes();
  if (movedNote(fs, join, target, vault, source)) return ShareAction::moved();
  return ShareAction::unavailable();
}

std::string shareHelp(platform::FileSystem& fs, const DeliveryJoin* join,
                      const OptionalText& target, const OptionalText& vault, HistorySource source) {
  if (shareableNoteFile(fs, join, target, vault)) return std::string(kShareHelpShare);
  if (hasIdShapedNoteId(join)) return std::string(kShareHelpAppleNotes);
  if (movedNote(fs, join, target, vault, source)) return std::string(kShareHelpShare);
  // What gets past this line is a delivered note whose id does not have the expected shape; the
  // shaped ones were answered above.
  if (!isDelivered(join) || !join->noteId) return std::string(kShareHelpUnavailable);
  return std::string(kShareHelpNoFile);
}

// Needs two halves, a source to summarize from and a note to put the result in; if either is
// missing the answer is none. Only a summary that succeeded qualifies; a failed one is the
// business of summaryRetrySidecar.
std::optional<ResummarizeTarget> resummarizeTarget(
    platform::FileSystem& fs, const DeliveryJoin* join, const OptionalText& target,
    const OptionalText& vault, const OptionalText& audio, HistorySummaryStatus summaryStatus,
    HistorySource source, std::string_view stateDir, bool notionEnabled) {
  if (summaryStatus != HistorySummaryStatus::ok) return std::nullopt;

  std::optional<ResummarizeTarget::Source> summarySource;
  switch (source) {
    case HistorySource::importText:
    case HistorySource::importAudio:
      if (auto id = importArtifactId(fs, join, stateDir)) {
        summarySource = ResummarizeTarget::ImportArtifact{std::move(*id)};
      }
      break;
    case HistorySource::recording:
      // For "/r/a.wav" this wants the audio and "/r/a.wav.transcript.json" present and
      // "/r/a.wav.summary.failed" absent. A failure sidecar means that a summary retry is still
      // pending.
      if (audio && isRegularFile(fs, *audio) && isRegularFile(fs, transcriptPath(*audio)) &&
          !isRegularFile(fs, sidecarPath(*audio))) {
        summarySource = ResummarizeTarget::Recording{*audio};
      }
      break;
    // A split row gets no source, so it always ends in none below.
    case HistorySource::split:
      break;
  }
  if (!summarySource) return std::nullopt;

  std::optional<ResummarizeTarget::Note> note;
  if (auto file = shareableNoteFile(fs, join, target, vault)) {
    note = ResummarizeTarget::File{std::move(*file)};
  } else if (auto moved = movedNote(fs, join, target, vault, source)) {
    note = ResummarizeTarget::File{std::move(*moved)};
  } else if (auto appleNotes = appleNotesTarget(join)) {
    note = std::move(*appleNotes);
  } else if (auto notion = notionTarget(join, notionEnabled)) {
    note = std::move(*notion);
  }
  if (!note) return std::nullopt;
  return ResummarizeTarget{std::move(*note), std::move(*summarySource)};
}

// The ids are trimmed before they are checked, and the trimmed forms are returned, so white space
// around a stored id does no harm. A profile id that is blank after trimming is refused like a
// missing one.
std::optional<AppleNotesResummarizeTarget> appleNotesTarget(const DeliveryJoin* join) {
  if (!isDelivered(join) || join->connector != "apple_notes" || !join->noteId) {
    return std::nullopt;
  }
  std::string noteId = trimmed(*join->noteId);
  if (!NoteOpener::isNoteIdShaped(noteId)) return std::nullopt;
  std::string profileId = join->profileId ? trimmed(*join->profileId) : std::string();
  if (profileId.empty()) return std::nullopt;
  std::string artifactId = trimmed(join->artifactId);
  if (!delivery::ArtifactStore::validate(artifactId)) return std::nullopt;
  return AppleNotesResummarizeTarget{std::move(artifactId), std::move(profileId),
                                     std::move(noteId)};
}

std::optional<NotionResummarizeTarget> notionTarget(const DeliveryJoin* join, bool notionEnabled) {
  if (!notionEnabled || !isDelivered(join) || join->connector != "notion" || !join->notionPageId) {
    return std::nullopt;
  }
  // The canonical form goes into the target, not the spelling in the delivery record; an id
  // without one gives none.
  auto pageId = delivery::NotionID::canonical(*join->notionPageId);
  if (!pageId) return std::nullopt;
  std::string profileId = join->profileId ? trimmed(*join->profileId) : std::string();
  if (profileId.empty()) return std::nullopt;
  std::string artifactId = trimmed(join->artifactId);
  if (!delivery::ArtifactStore::validate(artifactId)) return std::nullopt;
  return NotionResummarizeTarget{std::move(artifactId), std::move(profileId), std::move(*pageId)};
}

// Checks the row's own fields first, which costs no file access, then the audio and its
// transcript, and looks for a destination last. Any step that fails withdraws the offer of a
// split.
std::optional<SplitTarget> splitTarget(platform::FileSystem& fs, const HistoryEntry& entry,
                                       const DeliveryJoin* join, const OptionalText& vault,
                                       const std::optional<std::set<std::string>>& otherNotes,
                                       const OptionalText& note, std::string_view home) {
  const library::RecordingRow& row = entry.row;
  if (row.source != HistorySource::recording || entry.isInFlight() ||
      row.runStatus != library::HistoryRunStatus::ok || row.split || !hasSomethingToSplit(entry)) {
    return std::nullopt;
  }
  if (!row.audio || !isRegularFile(fs, *row.audio)) return std::nullopt;
  std::string transcriptJSON = transcriptPath(*row.audio);
  if (!isRegularFile(fs, transcriptJSON)) return std::nullopt;

  // Gives the destination together with whether the original note is archived by default. A note
  // from apple_notes or markdown_folder goes back through its delivery profile; if it was not
  // delivered or has no profile the answer is none, without falling back to a file.
  const auto destinationOf = [&]() -> std::optional<std::pair<SplitDestination, bool>> {
    if (join != nullptr &&
        (join->connector == "apple_notes" || join->connector == "markdown_folder")) {
      if (!isDelivered(join) || !join->profileId) return std::nullopt;
      std::string profileId = trimmed(*join->profileId);
      if (profileId.empty()) return std::nullopt;
      return std::pair{SplitDestination::profile(std::move(profileId)), false};
    }
    OptionalText notePath;
    // A note named by the caller replaces the search. If it is not a regular file the split is not
    // offered, rather than aimed at some other note.
    if (note) {
      if (!isRegularFile(fs, *note)) return std::nullopt;
      notePath = note;
    } else {
      notePath = shareableNoteFile(fs, join, row.target, vault);
      if (!notePath) notePath = movedNote(fs, join, row.target, vault, HistorySource::recording);
    }
    if (!notePath) return std::nullopt;
    const auto root = vaultRoot(fs, *notePath, vault, home);
    // Without a vault root there is no place for an archive folder, so the note is offered without
    // one.
    if (!root) return std::pair{SplitDestination::vault(std::move(*notePath), std::nullopt), false};
    // Archiving is the default only when the notes of the other rows are known, none of them is
    // this one, and the note holds no pending marker. When otherNotes is none, sharing cannot be
    // ruled out and the default is off.
    const bool archives = otherNotes && !otherNotes->contains(canonicalNotePath(fs, *notePath)) &&
                          !noteHasPendingMarker(fs, *notePath, kPendingMarkerReadCap);
    // A root of "/" would otherwise give "//_archive"; a root of "/v" gives "/v/_archive".
    std::string archiveDir = *root == "/" ? std::string("/_archive") : *root + "/_archive";
    return std::pair{SplitDestination::vault(std::move(*notePath), std::move(archiveDir)),
                     archives};
  };
  auto destination = destinationOf();
  if (!destination) return std::nullopt;
  return SplitTarget(*row.audio, std::move(transcriptJSON), std::move(destination->first),
                     ledgerMarker(row.id), row.ts, destination->second);
}

// Tests an archive choice made on the target as it was opened against the target as it is now. It
// stands only if the opened target had an archive folder and the note that can be archived now is
// still the same one.
bool archiveStillChosen(bool chosen, const SplitTarget& opened,
                        const std::optional<SplitTarget>& now) {
  if (!chosen || !now) return false;
  const auto* vault = std::get_if<SplitDestination::Vault>(&opened.destination.value);
  if (vault == nullptr || !vault->archiveDir || vault->archiveDir->empty()) return false;
  const auto archivable = now->archivableNote();
  if (!archivable || *archivable != vault->sourceNote) return false;
  // If archiving was the default at opening, it must still be the default now, so a marker or a
  // second user that turned up since then cancels it. A choice made against the default is kept.
  return opened.archivesByDefault ? now->archivesByDefault : true;
}

// The id is returned only while the artifact's file is still in the store, since a resummary of an
// import works from that artifact.
OptionalText importArtifactId(platform::FileSystem& fs, const DeliveryJoin* join,
                              std::string_view stateDir) {
  if (!isDelivered(join) || stateDir.empty()) return std::nullopt;
  const delivery::DeliveryEnvironment env{std::string(stateDir)};
  const auto path = env.artifactStore(fs).path(join->artifactId);
  if (!path || !isRegularFile(fs, *path)) return std::nullopt;
  return join->artifactId;
}

// Climbs from the note's folder and takes the nearest one that holds an .obsidian folder: for
// "/v/sub/n.md" it looks in "/v/sub", then in "/v". The configured vault counts only when the
// climb finds nothing. The climb stops at "/" without looking there.
OptionalText vaultRoot(platform::FileSystem& fs, std::string_view notePath,
                       const OptionalText& configuredVault, std::string_view home) {
  std::string folder = parentOf(notePath);
  for (int looked = 0; looked < kVaultRootSearchDepth; ++looked) {
    if (!folder.starts_with('/') || folder == "/") break;
    const auto marker = fs.lstat(folder + "/.obsidian");
    if (marker && marker->isDirectory()) return folder;
    const std::string parent = parentOf(folder);
    if (parent == folder) break;
    folder = parent;
  }
  if (configuredVault && !configuredVault->empty()) {
    const std::string root = standardizedPath(*configuredVault, home);
    // The closing slash keeps "/vault2/n.md" from passing as a note inside "/vault".
    const std::string prefix = root == "/" ? root : root + "/";
    if (standardizedPath(notePath, home).starts_with(prefix)) return root;
  }
  return std::nullopt;
}

// Answers true whenever it cannot tell: the note does not open, is not a regular file, exceeds the
// cap, cannot be read or is empty. Only a note that was read and lacks the marker gives false, so
// doubt leaves the original unarchived by default.
bool noteHasPendingMarker(platform::FileSystem& fs, const std::string& path, std::uint64_t cap) {
  const auto file = openForBoundedRead(fs, path);
  if (!file) return true;
  const auto status = file->stat();
  if (!status || !status->isRegular() || status->size > cap) return true;
  const auto bytes = file->readAll(static_cast<std::size_t>(cap));
  if (!bytes || bytes->empty()) return true;
  return bytes->find(kPendingMarker) != std::string::npos;
}

// Gives one spelling per file, so that notes can be compared as text. Links are resolved while the
// path exists; for a missing file only the text is tidied. noteFilesInUse and splitTarget must
// both go through here, or a note shared by two rows would be missed.
std::string canonicalNotePath(platform::FileSystem& fs, std::string_view path) {
  std::string absolute(path);
  if (!absolute.starts_with('/')) {
    const auto cwd = fs.currentDirectory();
    if (cwd) absolute = *cwd + "/" + absolute;
  }
  if (auto real = fs.realPath(absolute)) return standardizedPath(*real, {});
  return standardizedPath(absolute, {});
}

std::set<std::string> noteFilesInUse(platform::FileSystem& fs,
                                     const std::vector<HistoryEntry>& entries,
                                     const std::map<std::string, DeliveryJoin>& deliveries,
                                     const OptionalText& vault, std::string_view excluding) {
  std::set<std::string> inUse;
  for (const HistoryEntry& entry : entries) {
    // The row in question is left out, as its own note would otherwise always count as used by
    // another.
    if (entry.id() == excluding) continue;
    const auto found = deliveries.find(entry.id());
    const DeliveryJoin* join = found == deliveries.end() ? nullptr : &found->second;
    if (const auto note = shareableNoteFile(fs, join, entry.row.target, vault)) {
      inUse.insert(canonicalNotePath(fs, *note));
    }
  }
  return inUse;
}

// A cut needs something on both sides, hence at least two segments and two words.
bool hasSomethingToSplit(const HistoryEntry& entry) {
  return entry.row.segments >= 2 && entry.row.words >= 2;
}

// Looks only at whether the entry is still listed and not yet split; an entry that has gone gives
// false. The files are not checked again here.
bool splitStillOffered(std::string_view entryId, const std::vector<HistoryEntry>& entries) {
  for (const HistoryEntry& entry : entries) {
    if (entry.id() == entryId) return !entry.row.split.has_value();
  }
  return false;
}

bool fileExists(platform::FileSystem& fs, const OptionalText& path) {
  return path && isRegularFile(fs, *path);
}

std::string sidecarPath(std::string_view audio) { return std::string(audio) + ".summary.failed"; }

// Reads the error_class text from the JSON object in the failure sidecar. A missing file, broken
// JSON, another type or an empty text all give none, so a caller cannot tell these cases apart.
OptionalText sidecarErrorClass(platform::FileSystem& fs, const OptionalText& audio) {
  if (!audio) return std::nullopt;
  const auto file = openForBoundedRead(fs, sidecarPath(*audio));
  if (!file) return std::nullopt;
  const auto status = file->stat();
  // Asked of the open file, not of the path, so the answer concerns the very file that is read
  // next. The open itself does not refuse a FIFO; this test does.
  if (!status || !status->isRegular() || status->size > kSidecarReadCap) return std::nullopt;
  // One byte past the cap tells a file that grew since its status was read.
  const auto bytes = file->readAll(kSidecarReadCap + 1);
  if (!bytes || bytes->size() > kSidecarReadCap) return std::nullopt;
  const auto value = json::parseValue(*bytes);
  if (!value) return std::nullopt;
  const auto* object = value->objectValue();
  if (object == nullptr) return std::nullopt;
  const auto member = object->find("error_class");
  if (member == object->end()) return std::nullopt;
  const std::string* text = member->second.stringValue();
  if (text == nullptr || text->empty()) return std::nullopt;
  return *text;
}

// A marker "m7" under the state folder "/s" gives "/s/import-failures/m7.summary.failed". The path
// is only built, not checked for a file.
OptionalText importSidecarPath(std::string_view entryId, std::string_view stateDir) {
  const OptionalText marker = ledgerMarker(std::string(entryId));
  // The artifact store's id rule keeps the name inside the folder.
  if (!marker || stateDir.empty() || !delivery::ArtifactStore::validate(*marker)) {
    return std::nullopt;
  }
  return std::string(stateDir) + "/import-failures/" + *marker + ".summary.failed";
}

// Picks the sidecar from which a failed summary can be retried. An import tries its own sidecar
// first, which counts only while its artifact exists, and then goes on to the one beside the
// audio, as a recording does at once. A split row has none.
OptionalText summaryRetrySidecar(platform::FileSystem& fs, const OptionalText& audio,
                                 HistorySource source, std::string_view entryId,
                                 std::string_view stateDir) {
  if (source == HistorySource::split) return std::nullopt;
  if (source == HistorySource::importText || source == HistorySource::importAudio) {
    if (const OptionalText sidecar = importSidecarPath(entryId, stateDir);
        sidecar && isRegularFile(fs, *sidecar)) {
      const delivery::DeliveryEnvironment env{std::string(stateDir)};
      // The marker can be dereferenced because importSidecarPath gives a path only when there is
      // one.
      const auto artifact = env.artifactStore(fs).path(*ledgerMarker(std::string(entryId)));
      if (artifact && isRegularFile(fs, *artifact)) return sidecar;
    }
  }
  if (!audio || audio->empty()) return std::nullopt;
  // A retry needs the audio and its transcript beside the sidecar; a sidecar left alone offers
  // nothing.
  if (isRegularFile(fs, sidecarPath(*audio)) && isRegularFile(fs, *audio) &&
      isRegularFile(fs, *audio + ".transcript.json")) {
    return sidecarPath(*audio);
  }
  return std::nullopt;
}

bool summaryRetryAvailable(platform::FileSystem& fs, const OptionalText& audio,
                           HistorySource source, std::string_view entryId,
                           std::string_view stateDir) {
  return summaryRetrySidecar(fs, audio, source, entryId, stateDir).has_value();
}

OptionalText ledgerMarker(const std::string& entryId) {
  return library::RecordingRow::ledgerMarker(entryId);
}

bool retentionApplies(HistorySource source) {
  return source == HistorySource::recording || source == HistorySource::split;
}

// Narrower than retentionApplies: a split row falls under retention, but its audio is not offered
// for deletion.
bool audioDeleteApplies(HistorySource source) { return source == HistorySource::recording; }

// Counts whole days since the file was last modified: with 30 days of retention, a file 2.5 days
// old has an age of 2 and 28 days left. An overdue file gives a negative number, -1 at 31 days,
// which the caller must expect. The value of now must be in seconds on the same epoch as the file
// time.
std::optional<long long> retentionDaysLeft(platform::FileSystem& fs, const OptionalText& audioPath,
                                           long long retentionDays, double now) {
  if (retentionDays < 1 || !audioPath) return std::nullopt;
  const auto status = fs.lstat(*audioPath);
  if (!status || !status->isRegular()) return std::nullopt;
  const auto modified = std::chrono::floor<std::chrono::seconds>(status->modified);
  const double modifiedSeconds = static_cast<double>(modified.time_since_epoch().count());
  const auto age = static_cast<long long>(std::floor((now - modifiedSeconds) / 86400.0));
  return retentionDays - age;
}

OptionalText sourcePill(HistorySource source) {
  switch (source) {
    case HistorySource::recording:
      return std::nullopt;
    case HistorySource::importText:
    case HistorySource::importAudio:
      return "import";
    case HistorySource::split:
      return "split";
  }
  return std::nullopt;
}

OptionalText scenarioPill(const OptionalText& scenario) {
  if (!scenario) return std::nullopt;
  return "Test" + std::string(kSeparator) + *scenario;
}

OptionalText splitCaption(const std::optional<library::HistorySplit>& split) {
  if (!split || split->pieces < 1) return std::nullopt;
  std::string caption = "split into " + std::to_string(split->pieces);
  if (split->archived) caption += std::string(kSeparator) + "original archived";
  return caption;
}

// A remote provider is shown by its display name and the model as stored; a local model gets a
// readable name and "on this computer". An unknown provider gives no label.
OptionalText summaryModelLabel(const std::optional<library::HistorySummaryModel>& summaryModel) {
  if (!summaryModel) return std::nullopt;
  const auto provider = parseLLMProvider(library::rawValue(summaryModel->provider));
  if (!provider) return std::nullopt;
  if (*provider != LLMProvider::localMLX) {
    return std::string(displayName(*provider)) + " " + summaryModel->model;
  }
  std::string name;
  switch (LocalModelChoice(summaryModel->model).kind) {
    case LocalModelChoice::Kind::llama3B:
      name = "Llama 3.2 3B";
      break;
    case LocalModelChoice::Kind::llama8B:
      name = "Llama 3.1 8B";
      break;
    case LocalModelChoice::Kind::qwen14B:
      name = "Qwen 2.5 14B";
      break;
    case LocalModelChoice::Kind::automatic:
    case LocalModelChoice::Kind::custom: {
      // The last non-empty part: a repository id owner/name gives name.
      std::string_view rest = summaryModel->model;
      // Drops empty parts from the end: "owner/name/" gives an empty part first, then "name". Text
      // made only of slashes runs out without a name and gives no label.
      while (!rest.empty() && name.empty()) {
        const auto slash = rest.find_last_of('/');
        name = std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(0, slash);
      }
      if (name.empty()) return std::nullopt;
      break;
    }
  }
  return name + " on this computer";
}

// The separator appears only when both parts are there; with neither, the last return passes on
// the none.
OptionalText statsCaption(const OptionalText& stats, const OptionalText& summaryModel) {
  if (stats && summaryModel) return *stats + std::string(kSeparator) + *summaryModel;
  if (stats) return stats;
  return summaryModel;
}

}  // namespace klovi::app::HistoryDerived
