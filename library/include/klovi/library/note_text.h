// library::NoteText: the saved note of a recording, quick note or import as
// the library shows and searches it: title, dates, the summary to show (the
// note's own or its newest re-summary), transcript, preamble and audio path,
// taken from the sections the artifact stores (no Markdown is parsed). It
// reads files and never writes them.
//
// Threading: a value; the loaders read afresh on the caller's thread and may
// run on any thread at once.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "klovi/delivery/core/note_artifact.h"
#include "klovi/library/hidden_notes.h"
#include "klovi/library/note_load_error.h"
#include "klovi/library/recording_index.h"
#include "klovi/library/recording_ledger_reader.h"
#include "klovi/library/saved_copies.h"
#include "klovi/platform/file_system.h"

namespace klovi::library {

struct NoteText {
  enum class Kind { meeting, quickNote, importText, importAudio };

  // The summary to show: its Markdown, a failure (with the artifact's
  // error class), skipped, or unknown when the summary that belongs to the
  // note cannot be told.
  struct SummaryText {
    std::string markdown;
    friend bool operator==(const SummaryText&, const SummaryText&) = default;
  };
  struct SummaryFailed {
    std::optional<std::string> errorClass;
    friend bool operator==(const SummaryFailed&, const SummaryFailed&) = default;
  };
  struct SummarySkipped {
    friend bool operator==(const SummarySkipped&, const SummarySkipped&) = default;
  };
  struct SummaryUnknown {
    friend bool operator==(const SummaryUnknown&, const SummaryUnknown&) = default;
  };
  using Summary = std::variant<SummaryText, SummaryFailed, SummarySkipped, SummaryUnknown>;

  // A re-summary counts for a later summary retry up to this many seconds
  // after it was created.
  static constexpr double kSiblingAmendmentWindow = 600;

  using LoadError =
      std::variant<NoteLoadError, HiddenNotes::ReadError, RecordingLedgerReader::ReadError>;

  std::string id;
  Kind kind = Kind::meeting;
  std::string title;
  std::optional<double> capturedAt;  // seconds since 1970
  double savedAt = 0;
  Summary summary = SummaryUnknown{};
  std::optional<std::string> summarySiblingId;
  std::string transcript;
  std::optional<std::string> preamble;   // non-empty prefix section
  std::optional<std::string> audioPath;  // non-empty source audio path

  // "meeting", "quick-note", "import-text", "import-audio".
  static std::string_view rawValue(Kind kind);

  // The note text of `artifact`, its summary chosen from the newest of
  // `siblings`, the amendment time and the artifact's own status.
  static NoteText resolve(const delivery::NoteArtifact& artifact,
                          std::optional<double> summaryAmendedAt,
                          const std::vector<SiblingSummary>& siblings,
                          const HiddenNotes::Snapshot& hidden, bool siblingsUnread);

  // The saved note of a library item. NoteLoadError hidden when the item,
  // its row, its row's audio, its copy, the copy's audio or the origin the
  // copy names is hidden; notFound without a copy; tooLarge and unreadable
  // from the copy's read. A hidden list that cannot be read fails too.
  [[nodiscard]] static std::expected<NoteText, LoadError> load(platform::FileSystem& fs,
                                                               const RecordingIndex::Item& item,
                                                               const std::string& stateDir);

  // The same for an item id, its row and copy found through the whole
  // ledger (whose read errors pass through) and, for imports, the receipts.
  [[nodiscard]] static std::expected<NoteText, LoadError> load(platform::FileSystem& fs,
                                                               std::string_view id,
                                                               const std::string& stateDir);

  friend bool operator==(const NoteText&, const NoteText&) = default;
};

}  // namespace klovi::library
