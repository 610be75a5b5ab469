/*
 * Builds the readable form of one note from its saved copy. Both loaders read the hidden set
 * first, settle the ledger row and copy id, and go through loadCopy to loadNoteCopy, which the
 * note search also calls. There the artifact is read, checked against the hidden set and passed
 * with its newest re-summary to resolve, which copies the texts and chooses the summary. A summary
 * left unset means that it is unknown.
 */
#include "klovi/library/note_text.h"

#include "klovi/delivery/core/sibling_summary_artifact.h"
#include "klovi/library/receipts_fold_reader.h"
#include "note_copy.h"

namespace klovi::library {
namespace {

using Kind = NoteText::Kind;

std::unexpected<NoteText::LoadError> fail(NoteLoadError::Kind kind) {
  return std::unexpected(NoteText::LoadError(NoteLoadError{kind}));
}

Kind kindOf(delivery::ArtifactKind kind) {
  switch (kind) {
    case delivery::ArtifactKind::meeting:
      return Kind::meeting;
    case delivery::ArtifactKind::quickNote:
      return Kind::quickNote;
    case delivery::ArtifactKind::importText:
      return Kind::importText;
    case delivery::ArtifactKind::importAudio:
      return Kind::importAudio;
  }
  return Kind::meeting;
}

NoteLoadError fromCopyError(const SavedCopies::LoadError& error) {
  switch (error.kind) {
    case SavedCopies::LoadError::Kind::tooLarge:
      return {NoteLoadError::Kind::tooLarge, error.bytes};
    case SavedCopies::LoadError::Kind::unreadable:
      return {NoteLoadError::Kind::unreadable, 0, error.reason};
    case SavedCopies::LoadError::Kind::notFound:
      break;
  }
  // notFound leaves the switch by its break and ends here, as would a kind the switch does not
  // list.
  return {NoteLoadError::Kind::notFound};
}

// Steps shared by both loaders once the row and copy id are known.
[[nodiscard]] std::expected<NoteText, NoteText::LoadError> loadCopy(
    platform::FileSystem& fs, const std::optional<RecordingRow>& row,
    const std::optional<std::string>& copyId, const HiddenNotes::Snapshot& hidden,
    const std::string& stateDir) {
  // The row is checked before the copy id, so a hidden recording without a copy is reported as
  // hidden, not as not found.
  if (row && hidden.hides(*row)) return fail(NoteLoadError::Kind::hidden);
  if (!copyId) return fail(NoteLoadError::Kind::notFound);
  return internal::loadNoteCopy(SavedCopies(fs, stateDir), row, *copyId, hidden, std::nullopt);
}

}  // namespace

std::expected<NoteText, NoteText::LoadError> internal::loadNoteCopy(
    const SavedCopies& copies, const std::optional<RecordingRow>& row, const std::string& copyId,
    const HiddenNotes::Snapshot& hidden,
    const std::optional<SavedCopies::SiblingCandidates>& candidates) {
  // The id is checked before the read, so a copy hidden by its own id is never opened. Its origin
  // and audio path are known only from the artifact and have to wait until after the load.
  if (hidden.artifactIds.contains(copyId)) return fail(NoteLoadError::Kind::hidden);
  auto artifact = copies.load(copyId, SavedCopies::kMaxNoteBytes);
  if (!artifact) return std::unexpected(fromCopyError(artifact.error()));
  const auto origin = delivery::SiblingSummaryArtifact::origin(*artifact);
  const auto& audio = artifact->source.audioPath;
  if ((origin && hidden.artifactIds.contains(*origin)) ||
      (audio && hidden.audioPaths.contains(*audio))) {
    return fail(NoteLoadError::Kind::hidden);
  }
  // A re-summary that cannot be examined never hides the note: its summary
  // is then unknown.
  const auto sibling = copies.newestSibling(copyId, candidates);
  // Holds at most one entry, the newest sibling. The outer level of sibling tells whether the
  // lookup worked, the inner one whether there is a re-summary: a failed lookup sets the
  // siblingsUnread flag, while an empty one lets the copy's own summary count.
  std::vector<SiblingSummary> siblings;
  if (sibling && *sibling) siblings.push_back(**sibling);
  return NoteText::resolve(*artifact, row ? row->summaryAmendedAt : std::nullopt, siblings, hidden,
                           !sibling.has_value());
}

std::string_view NoteText::rawValue(Kind kind) {
  switch (kind) {
    case Kind::meeting:
      return "meeting";
    case Kind::quickNote:
      return "quick-note";
    case Kind::importText:
      return "import-text";
    case Kind::importAudio:
      return "import-audio";
  }
  return {};
}

NoteText NoteText::resolve(const delivery::NoteArtifact& artifact,
                           std::optional<double> summaryAmendedAt,
                           const std::vector<SiblingSummary>& siblings,
                           const HiddenNotes::Snapshot& hidden, bool siblingsUnread) {
  NoteText note;
  note.id = artifact.artifactId;
  note.kind = kindOf(artifact.kind);
  note.title = artifact.title;
  if (artifact.capturedAt) note.capturedAt = static_cast<double>(*artifact.capturedAt);
  note.savedAt = static_cast<double>(artifact.createdAt);
  note.transcript = artifact.content.sections.transcriptMarkdown;
  // An empty prefix or audio path is treated like a missing one, so a reader of the note need not
  // test for empty text.
  if (const auto& prefix = artifact.content.sections.prefixMarkdown; prefix && !prefix->empty()) {
    note.preamble = prefix;
  }
  if (const auto& audio = artifact.source.audioPath; audio && !audio->empty()) {
    note.audioPath = audio;
  }
  // The copy's own summary is not used here, as an unread re-summary might have replaced it.
  if (siblingsUnread) return note;  // summary unknown
  if (!siblings.empty()) {
    const SiblingSummary* newest = &siblings.front();
    // The latest creation time wins and equal times go to the greater id, so the choice does not
    // depend on the order of the list.
    for (const auto& sibling : siblings) {
      if (sibling.createdAt > newest->createdAt ||
          (sibling.createdAt == newest->createdAt && sibling.id > newest->id)) {
        newest = &sibling;
      }
    }
    // A hidden newest re-summary leaves the summary unknown. There is no step back to an older
    // sibling or to the copy's own summary, which it had replaced.
    if (hidden.artifactIds.contains(newest->id)) return note;
    // A retry well after the re-summary replaced it with a summary we do
    // not have.
    if (summaryAmendedAt &&
        *summaryAmendedAt > static_cast<double>(newest->createdAt) + kSiblingAmendmentWindow) {
      return note;
    }
    note.summary = SummaryText{newest->summary};
    note.summarySiblingId = newest->id;
    return note;
  }
  // With no re-summary at hand, an amendment time alone means that the summary in this copy is out
  // of date, so it is left unknown.
  if (summaryAmendedAt) return note;
  switch (artifact.summaryStatus) {
    case delivery::SummaryStatus::ok:
      // A status of ok with missing or empty text also leaves the summary unknown instead of
      // giving an empty one.
      if (const auto& text = artifact.content.sections.summaryMarkdown; text && !text->empty()) {
        note.summary = SummaryText{*text};
      }
      break;
    case delivery::SummaryStatus::failed:
      note.summary = SummaryFailed{artifact.summaryErrorClass};
      break;
    case delivery::SummaryStatus::skipped:
      note.summary = SummarySkipped{};
      break;
  }
  return note;
}

std::expected<NoteText, NoteText::LoadError> NoteText::load(platform::FileSystem& fs,
                                                            const RecordingIndex::Item& item,
                                                            const std::string& stateDir) {
  const auto hidden = HiddenNotes(fs, stateDir).load();
  if (!hidden) return std::unexpected(hidden.error());
  // The item's id is tested here because it is not passed on; loadCopy sees only the row and the
  // copy id.
  if (hidden->artifactIds.contains(item.id())) return fail(NoteLoadError::Kind::hidden);
  return loadCopy(fs, item.row(), item.copyId(), *hidden, stateDir);
}

std::expected<NoteText, NoteText::LoadError> NoteText::load(platform::FileSystem& fs,
                                                            std::string_view id,
                                                            const std::string& stateDir) {
  const auto hidden = HiddenNotes(fs, stateDir).load();
  if (!hidden) return std::unexpected(hidden.error());
  const auto rows = RecordingLedgerReader(fs, stateDir).loadWhole();
  if (!rows) return std::unexpected(rows.error());
  // The receipts are handed over as a callback, so they are read only if copyPlace asks for them.
  // The row and copy id it finds are then checked against the hidden set in loadCopy.
  const auto place =
      RecordingIndex::copyPlace(id, *rows, [&] { return ReceiptsFoldReader(fs, stateDir).load(); });
  return loadCopy(fs, place.row, place.copyId, *hidden, stateDir);
}

}  // namespace klovi::library
