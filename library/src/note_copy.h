// The saved-copy half of loading a note, shared by the note text's loaders
// and the note search. Private to the library.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "klovi/library/hidden_notes.h"
#include "klovi/library/note_text.h"
#include "klovi/library/recording_row.h"
#include "klovi/library/saved_copies.h"

namespace klovi::library::internal {

// The note of the copy `copyId` of `copies`, its summary taken from the
// newest sibling among `candidates` (or the store's listing when none are
// given). Fails with NoteLoadError hidden when `copyId`, the origin the copy
// names or the copy's audio path is hidden in `hidden`, and with the copy's
// own read errors; `row` gives only the summary's amendment time.
[[nodiscard]] std::expected<NoteText, NoteText::LoadError> loadNoteCopy(
    const SavedCopies& copies, const std::optional<RecordingRow>& row, const std::string& copyId,
    const HiddenNotes::Snapshot& hidden,
    const std::optional<SavedCopies::SiblingCandidates>& candidates);

}  // namespace klovi::library::internal
