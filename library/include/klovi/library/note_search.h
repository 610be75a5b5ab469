// library::NoteSearch: a bounded full-text search over the saved notes of
// the library. A query of up to 16 terms is matched, letter case aside,
// against each item's title and the summary and transcript of its saved
// copy (the transcript as it reads, without the backslashes its writer put
// before escaped markup); an item matches when every term occurs somewhere
// in it and yields one hit with the section and a snippet around the first
// term. The search stops early at limits on hits, notes opened, bytes and
// time, and says so.
// It reads files and never writes them.
//
// Threading: synchronous, on the caller's thread; the clock and the progress
// callback are called on that thread. Nothing is shared or locked.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "klovi/library/fast_find.h"
#include "klovi/library/hidden_notes.h"
#include "klovi/library/recording_index.h"
#include "klovi/library/recording_ledger_reader.h"
#include "klovi/library/saved_copies.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"

namespace klovi::library {

class NoteSearch {
 public:
  NoteSearch() = delete;

  static constexpr int kMaxQueryLength = 256;  // user-perceived characters
  static constexpr std::size_t kMaxQueryBytes = 4096;
  static constexpr int kMaxTerms = 16;

  struct QueryError {
    enum class Kind { tooLong, tooManyTerms, empty };
    Kind kind = Kind::empty;
    int limit = 0;  // tooLong: 256, tooManyTerms: 16
    // "the search query is longer than 256 characters", "the search query
    // has more than 16 terms" or "the search query is empty".
    std::string description() const;
    friend bool operator==(const QueryError&, const QueryError&) = default;
  };

  // The search's bounds, each clamped on construction: maxHits to 1..100,
  // maxNotes and maxBytes to at least 0, snippetRadius to 0..1000;
  // maxSeconds absent or +inf means no time limit, NaN or negative means 0.
  class Limits {
   public:
    Limits(int maxHits, int maxNotes, std::int64_t maxBytes, int snippetRadius,
           std::optional<double> maxSeconds);
    int maxHits() const { return maxHits_; }
    int maxNotes() const { return maxNotes_; }
    std::int64_t maxBytes() const { return maxBytes_; }
    int snippetRadius() const { return snippetRadius_; }
    const std::optional<double>& maxSeconds() const { return maxSeconds_; }
    friend bool operator==(const Limits&, const Limits&) = default;

   private:
    int maxHits_;
    int maxNotes_;
    std::int64_t maxBytes_;
    int snippetRadius_;
    std::optional<double> maxSeconds_;
  };

  enum class Section { title, summary, transcript };

  struct Term {
    std::string text;
    std::optional<FastFind::Term> fast;
  };

  struct Hit {
    RecordingIndex::Item item;
    Section section = Section::title;
    std::string snippet;
  };

  struct Result {
    std::vector<Hit> hits;   // library order, one per item at most
    int searched = 0;        // items whose saved copy was read and searched
    int skipped = 0;         // items whose saved copy could not be searched
    bool truncated = false;  // a limit stopped the search before the last item
  };

  using Error = std::variant<QueryError, HiddenNotes::ReadError, RecordingLedgerReader::ReadError>;

  // "title", "summary", "transcript".
  static std::string_view rawValue(Section section);

  // The query trimmed and split at white space into terms, unchanged in
  // case; quotation marks are ordinary characters. Fails with empty,
  // tooLong (over 256 characters or 4096 bytes) or tooManyTerms (over 16).
  [[nodiscard]] static std::expected<std::vector<std::string>, QueryError> terms(
      std::string_view query);

  // Searches the library of `stateDir`: the hidden list, the whole ledger,
  // the receipts and the saved copies, timed by `clock`'s monotonic time.
  // Fails with the query's error before reading anything, or with the
  // hidden list's or the ledger's read error.
  [[nodiscard]] static std::expected<Result, Error> search(
      platform::FileSystem& fs, platform::Clock& clock, std::string_view query,
      const std::string& stateDir, const Limits& limits, bool withoutAudioPaths);

  // Searches `index` for `terms`, loading saved copies from `copies`.
  // `clock` gives seconds that never go back; `observe`, when given, hears
  // the number of copies opened after each one that was not hidden. With
  // `withoutAudioPaths`, summaries and transcripts are searched and shown
  // without their audio references. Never fails.
  static Result search(const std::vector<std::string>& terms, const RecordingIndex& index,
                       const HiddenNotes::Snapshot& hidden, const SavedCopies& copies,
                       const Limits& limits, bool withoutAudioPaths,
                       const std::function<double()>& clock,
                       const std::function<void(int)>& observe = {});

  // `range` (byte offsets on character boundaries of `text`) widened by
  // `radius` user-perceived characters on each side, its white space runs
  // turned into single spaces, with "…" where text was cut off.
  static std::string snippet(std::string_view text, FastFind::Range range, int radius);
};

}  // namespace klovi::library
