/*
 * Searches the indexed recordings for notes that hold all terms of a query in their title, summary
 * or transcript. The outer search splits the query, loads the hidden set, ledger rows and
 * receipts, builds the index and passes it on to the inner search. That one walks the items in
 * index order, opens saved copies within the limits for hits, notes, bytes and time, wraps the
 * texts in Fields and lets match decide. Reaching a limit with items left ends the walk early and
 * marks the result truncated.
 */
#include "klovi/library/note_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "klovi/delivery/core/markdown_escape.h"
#include "klovi/library/audio_references.h"
#include "klovi/library/receipts_fold_reader.h"
#include "klovi/platform/unicode.h"
#include "note_copy.h"
#include "raw_values.h"

namespace klovi::library {
namespace {

constexpr int kHitsCeiling = 100;
constexpr int kRadiusCeiling = 1000;
constexpr std::size_t kOriginPrefixCharacters = 96;

using Section = NoteSearch::Section;
using Term = NoteSearch::Term;

constexpr internal::RawTable<Section> kSections[] = {
    {Section::title, "title"},
    {Section::summary, "summary"},
    {Section::transcript, "transcript"},
};

// One searchable text of an item, prepared for the fast path at once and
// for the platform search only when a term needs it.
class Field {
 public:
  // fast_ is built from the member text_, as the parameter has been moved from by then. This needs
  // text_ to stay declared before fast_.
  Field(Section section, std::string text)
      : section_(section), text_(std::move(text)), fast_(text_) {}

  Section section() const { return section_; }
  const std::string& text() const { return text_; }

  bool contains(const Term& term) {
    if (term.fast) {
      // The fast search may leave the question undecided; then, as for a term without a fast form,
      // the caseless search gives the answer.
      if (const auto d = FastFind::contains(*term.fast, fast_); d.decided) return d.value;
    }
    return caseless().find(term.text).has_value();
  }

  std::optional<FastFind::Range> firstRange(const Term& term) {
    if (term.fast) {
      if (const auto d = FastFind::firstRange(*term.fast, fast_); d.decided) return d.value;
    }
    return caseless().find(term.text);
  }

 private:
  const platform::unicode::CaselessText& caseless() {
    // Built on first need and kept, so several undecided terms share one preparation of the text.
    if (!caseless_) caseless_.emplace(text_);
    return *caseless_;
  }

  Section section_;
  std::string text_;
  FastFind::Text fast_;  // views text_, so a Field is never copied or moved
  std::optional<platform::unicode::CaselessText> caseless_;
};

// Fields in match order; a list of pointers, since a Field stays in place.
using Fields = std::vector<std::unique_ptr<Field>>;

std::optional<NoteSearch::Hit> match(const RecordingIndex::Item& item,
                                     const std::vector<Term>& terms, Fields& fields, int radius) {
  if (terms.empty()) return std::nullopt;
  // The first term is left to the loop below, which needs its position anyway. The terms may sit
  // in different fields: for the terms budget and anna, a title holding anna and a transcript
  // holding budget make a hit, shown from the transcript.
  for (std::size_t t = 1; t < terms.size(); ++t) {
    const bool found = std::any_of(fields.begin(), fields.end(),
                                   [&](const auto& field) { return field->contains(terms[t]); });
    if (!found) return std::nullopt;
  }
  for (const auto& field : fields) {
    if (const auto range = field->firstRange(terms.front())) {
      return NoteSearch::Hit{item, field->section(),
                             NoteSearch::snippet(field->text(), *range, radius)};
    }
  }
  return std::nullopt;
}

// Tells a hidden note from other load failures, because the search drops the first without a trace
// and counts the others as skipped.
bool isHidden(const NoteText::LoadError& error) {
  const auto* note = std::get_if<NoteLoadError>(&error);
  return note != nullptr && note->kind == NoteLoadError::Kind::hidden;
}

}  // namespace

std::string NoteSearch::QueryError::description() const {
  switch (kind) {
    case Kind::tooLong:
      return fmt::format("the search query is longer than {} characters", limit);
    case Kind::tooManyTerms:
      return fmt::format("the search query has more than {} terms", limit);
    case Kind::empty:
      return "the search query is empty";
  }
  return {};
}

NoteSearch::Limits::Limits(int maxHits, int maxNotes, std::int64_t maxBytes, int snippetRadius,
                           std::optional<double> maxSeconds)
    : maxHits_(std::clamp(maxHits, 1, kHitsCeiling)),
      maxNotes_(std::max(maxNotes, 0)),
      maxBytes_(std::max<std::int64_t>(maxBytes, 0)),
      snippetRadius_(std::clamp(snippetRadius, 0, kRadiusCeiling)),
      maxSeconds_(maxSeconds) {
  if (!maxSeconds_) return;
  // Infinity means no time limit, the same as none given. NaN or a negative value becomes 0, and
  // since the search compares the elapsed time with >=, a limit of 0 stops it before the first
  // item.
  if (*maxSeconds_ == std::numeric_limits<double>::infinity()) {
    maxSeconds_.reset();
  } else if (std::isnan(*maxSeconds_) || *maxSeconds_ < 0) {
    maxSeconds_ = 0;
  }
}

std::string_view NoteSearch::rawValue(Section section) {
  return internal::rawOf(kSections, section);
}

std::expected<std::vector<std::string>, NoteSearch::QueryError> NoteSearch::terms(
    std::string_view query) {
  const auto trimmed = platform::unicode::trimWhiteSpace(query);
  if (trimmed.empty()) return std::unexpected(QueryError{QueryError::Kind::empty});
  // The byte check comes first, so a very long query is refused without counting its characters.
  // Both checks report the same character limit.
  if (trimmed.size() > kMaxQueryBytes ||
      platform::unicode::graphemeCount(trimmed) > static_cast<std::size_t>(kMaxQueryLength)) {
    return std::unexpected(QueryError{QueryError::Kind::tooLong, kMaxQueryLength});
  }
  const auto pieces = platform::unicode::splitAtWhiteSpace(trimmed);
  if (pieces.size() > static_cast<std::size_t>(kMaxTerms)) {
    return std::unexpected(QueryError{QueryError::Kind::tooManyTerms, kMaxTerms});
  }
  return std::vector<std::string>(pieces.begin(), pieces.end());
}

std::expected<NoteSearch::Result, NoteSearch::Error> NoteSearch::search(
    platform::FileSystem& fs, platform::Clock& clock, std::string_view query,
    const std::string& stateDir, const Limits& limits, bool withoutAudioPaths) {
  const auto parsed = terms(query);
  if (!parsed) return std::unexpected(parsed.error());
  // A hidden set or ledger that cannot be loaded fails the whole search, rather than letting it
  // run without knowing which notes to leave out.
  const auto hidden = HiddenNotes(fs, stateDir).load();
  if (!hidden) return std::unexpected(hidden.error());
  const auto rows = RecordingLedgerReader(fs, stateDir).loadWhole();
  if (!rows) return std::unexpected(rows.error());
  const auto deliveries = ReceiptsFoldReader(fs, stateDir).load();
  const SavedCopies copies(fs, stateDir);
  const auto index = RecordingIndex::build(
      *rows, deliveries, *hidden, [&](const std::string& id) { return copies.exists(id); });
  return search(*parsed, index, *hidden, copies, limits, withoutAudioPaths,
                [&] { return platform::monotonicSeconds(clock); });
}

NoteSearch::Result NoteSearch::search(const std::vector<std::string>& termTexts,
                                      const RecordingIndex& index,
                                      const HiddenNotes::Snapshot& hidden,
                                      const SavedCopies& copies, const Limits& limits,
                                      bool withoutAudioPaths, const std::function<double()>& clock,
                                      const std::function<void(int)>& observe) {
  std::vector<Term> terms;
  terms.reserve(termTexts.size());
  for (const auto& text : termTexts) terms.push_back({text, FastFind::Term::make(text)});
  const double start = clock();
  // Listed once for the whole search; each item then picks its candidates from this index.
  const auto siblings = copies.siblingIndex();
  Result result;
  int opened = 0;
  std::int64_t budget = 0;
  // Moves the result out, so a caller must return at once and not touch it again.
  const auto stop = [&] {
    result.truncated = true;
    return std::move(result);
  };

  for (const auto& item : index.items()) {
    // Tested before an item, not after a hit: when the last item brings the count to the maximum,
    // the loop simply ends and the result is not truncated.
    if (static_cast<int>(result.hits.size()) >= limits.maxHits()) return stop();
    if (limits.maxSeconds() && clock() - start >= *limits.maxSeconds()) return stop();
    Fields fields;
    fields.push_back(std::make_unique<Field>(Section::title, item.title()));
    if (const auto& copyId = item.copyId()) {
      const auto size = copies.size(*copyId);
      // A missing or oversized copy counts as skipped, yet the item can still match by its title.
      if (!size || *size > SavedCopies::kMaxNoteBytes) {
        ++result.skipped;
      } else {
        SavedCopies::SiblingCandidates candidates{{}, siblings.complete};
        // The lookup cuts the id to its first 96 characters to find the group; the candidates are
        // then narrowed with the whole id.
        const auto group = siblings.groups.find(
            platform::unicode::firstGraphemes(*copyId, kOriginPrefixCharacters));
        if (group != siblings.groups.end()) {
          candidates.names = SavedCopies::siblingCandidates(*copyId, group->second);
        }
        // Each candidate is charged the full kMaxSiblingBytes, since none has been opened yet:
        // with two candidates a note costs its own size plus twice that amount.
        const std::int64_t siblingBudget =
            siblings.complete && candidates.names.size() <= SavedCopies::kMaxSiblingCandidates
                ? static_cast<std::int64_t>(candidates.names.size() * SavedCopies::kMaxSiblingBytes)
                : 0;
        // The note and byte limits are tested before the copy is opened, and stopping here leaves
        // the item unmatched, even by title.
        if (opened >= limits.maxNotes()) return stop();
        budget += static_cast<std::int64_t>(*size) + siblingBudget;
        if (budget > limits.maxBytes()) return stop();
        ++opened;
        const auto note = internal::loadNoteCopy(copies, item.row(), *copyId, hidden, candidates);
        // A note found hidden during loading is dropped whole, title included. It counts as
        // neither skipped nor searched, but it has used up one of the allowed notes and its share
        // of the byte budget.
        if (!note && isHidden(note.error())) continue;
        if (!note) {
          ++result.skipped;
        } else {
          const auto audio = withoutAudioPaths ? AudioReferences::paths(item.row(), *note)
                                               : std::vector<std::string>{};
          // Paths are replaced before the Field is built, so for summary and transcript both the
          // matching and the snippet work on the redacted text.
          const auto shown = [&](const std::string& text) {
            return withoutAudioPaths ? AudioReferences::redact(text, audio) : text;
          };
          if (const auto* summary = std::get_if<NoteText::SummaryText>(&note->summary)) {
            fields.push_back(std::make_unique<Field>(Section::summary, shown(summary->markdown)));
          }
          // The transcript as it reads: the backslashes its writer put before
          // what would be markup in what was said are not words.
          fields.push_back(std::make_unique<Field>(
              Section::transcript, shown(delivery::MarkdownEscape::unescaped(note->transcript))));
          ++result.searched;
        }
        if (observe) observe(opened);
      }
    }
    if (auto hit = match(item, terms, fields, limits.snippetRadius())) {
      result.hits.push_back(std::move(*hit));
    }
  }
  result.truncated = false;
  return result;
}

std::string NoteSearch::snippet(std::string_view text, FastFind::Range range, int radius) {
  // Character boundaries: the text's start, then the end of each character.
  std::vector<std::size_t> bounds = platform::unicode::graphemeEnds(text);
  bounds.insert(bounds.begin(), 0);
  // Gives the index of the first boundary at or after a byte offset, so the radius can be counted
  // in characters instead of bytes.
  const auto at = [&](std::size_t offset) {
    return static_cast<std::ptrdiff_t>(std::lower_bound(bounds.begin(), bounds.end(), offset) -
                                       bounds.begin());
  };
  const auto last = static_cast<std::ptrdiff_t>(bounds.size()) - 1;
  // Both ends are clamped to the text. For "the quick fox" with range 4 to 9 and radius 2, the cut
  // runs from byte 2 to byte 11 and gives "e quick f", with an ellipsis on both sides.
  const std::size_t first =
      bounds[static_cast<std::size_t>(std::max<std::ptrdiff_t>(at(range.first) - radius, 0))];
  const std::size_t end =
      bounds[static_cast<std::size_t>(std::min<std::ptrdiff_t>(at(range.second) + radius, last))];
  std::string out;
  if (first > 0) out += "\u2026";
  bool separate = false;
  // Runs of white space, line breaks included, become one space, so a snippet stays on one line.
  for (const auto piece : platform::unicode::splitAtWhiteSpace(text.substr(first, end - first))) {
    if (separate) out += ' ';
    out += piece;
    separate = true;
  }
  if (end < text.size()) out += "\u2026";
  return out;
}

}  // namespace klovi::library
