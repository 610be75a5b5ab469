/*
 * Filters a fixed set of history rows by status and typed text, and returns the indices of the
 * rows that match. The texts to search are gathered once, on the first query that isn't blank:
 * ledger rows borrow the ledger's prepared texts, and made rows get theirs built here. filter()
 * remembers its last query and matches, so that a longer query under the same status can skip rows
 * already ruled out.
 */
#include "klovi/app/history/history_search.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "klovi/app/history/history_in_flight.h"
#include "klovi/library/recording_match.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

bool blankQuery(std::string_view query) {
  // An empty query counts as blank too, since all_of holds for an empty range.
  return std::all_of(query.begin(), query.end(),
                     [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

HistorySearch::HistorySearch(HistoryRows rows) : rows_(std::move(rows)) {}

// Any text that holds `query` then holds `last` where it holds `query`; a
// text of the letters whose folding gives plain ones ("\u00DF" for "ss") is
// the platform's to decide, and is searched whatever `last` kept.
bool HistorySearch::narrows(std::string_view query, std::string_view last) {
  const auto plain = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return c < 0x80 && c != '\r' && c != '\n'; });
  };
  if (last.empty() || !plain(query) || !plain(last)) return false;
  const auto folded = [](std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
  };
  // With "meet" searched last, "Meeting" narrows it, because "meeting" holds "meet"; "met" does
  // not, so every row is searched again. The same query again narrows as well.
  return folded(query).find(folded(last)) != std::string::npos;
}

bool HistorySearch::gather(const HistoryEntry& entry, const library::DeliveryJoin* join,
                           std::vector<library::FastFind::Text>& texts) {
  static const std::optional<std::string> kNone;
  const std::optional<std::string>& title = join ? join->noteTitle : kNone;
  const std::optional<std::string>& folder = join ? join->folderName : kNone;
  bool special = false;
  const auto add = [&](std::string_view text) {
    // Each text carries its own flag for letters the platform must decide, and one such text marks
    // the whole row.
    const bool holds = library::FastFind::holdsSpecial(text);
    special = special || holds;
    texts.emplace_back(text, holds);
  };
  add(HistoryInFlight::displayNameView(entry, title));
  if (present(entry.row.target)) add(*entry.row.target);
  if (const auto word = library::RecordingMatch::sourceWord(entry.row.source); !word.empty())
    add(word);
  if (present(title)) add(*title);
  if (present(folder)) add(*folder);
  return special;
}

void HistorySearch::gatherTexts() {
  gathered_ = true;
  texts_.assign(rows_.size(), {});
  special_.assign(rows_.size(), 0);
  made_.clear();
  // Made rows' texts go into made_ first; their views are taken once it
  // stops growing.
  std::vector<std::pair<std::size_t, std::pair<std::size_t, std::size_t>>> madeRows;
  const HistoryLedger::SearchTexts* ledgerTexts = nullptr;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (const auto place = rows_.ledgerPlace(i)) {
      if (ledgerTexts == nullptr) ledgerTexts = &rows_.ledger().searchTexts();
      const auto& all = ledgerTexts->texts;
      // `starts` holds one offset more than there are entries, so the next start is this row's
      // end. With starts 0, 3, 7, 9, place 1 covers texts 3 to 6.
      texts_[i] = {all.data() + ledgerTexts->starts[*place],
                   all.data() + ledgerTexts->starts[*place + 1]};
      special_[i] = ledgerTexts->special[*place];
      continue;
    }
    const std::size_t start = made_.size();
    special_[i] = gather(rows_[i], rows_.join(i), made_) ? 1 : 0;
    madeRows.push_back({i, {start, made_.size()}});
  }
  for (const auto& [row, range] : madeRows) {
    texts_[row] = {made_.data() + range.first, made_.data() + range.second};
  }
}

const std::vector<std::size_t>& HistorySearch::filter(std::string_view query,
                                                      HistoryBrowse::StatusFilter status) {
  // A blank query filters by status alone and never needs the texts, so it doesn't pay for
  // gathering them.
  const bool blank = blankQuery(query);
  if (!blank && !gathered_) gatherTexts();
  const std::string_view trimmed = platform::unicode::trimWhiteSpace(query);
  // A letter typed onto the query searches only what the last query kept
  // (and the texts the platform decides): most keystrokes narrow.
  std::vector<char> keptBefore;
  // The status must be the same as last time: rows that another status hid are missing from
  // matched_ though they may match now.
  if (!blank && matchedFor_ && matchedFor_->second == status &&
      narrows(trimmed, matchedFor_->first)) {
    // Copied out of matched_ before that is cleared for the new result.
    keptBefore.assign(rows_.size(), 0);
    for (const std::size_t i : matched_) keptBefore[i] = 1;
  }
  const library::RecordingMatch::Query made(query);
  matched_.clear();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    // A special row is searched again even if the last query dropped it, since narrowing is not
    // proven for its texts.
    if (!keptBefore.empty() && keptBefore[i] == 0 && special_[i] == 0) continue;
    if (!HistoryBrowse::accepts(status, rows_[i])) continue;
    if (!blank && !made.matches(texts_[i])) continue;
    matched_.push_back(i);
  }
  if (blank) {
    // matched_ now holds rows chosen by status alone, so the next query has to start from every
    // row.
    matchedFor_.reset();
  } else {
    matchedFor_.emplace(std::string(trimmed), status);
  }
  // Refers to the member, so the next call to filter() overwrites what the caller sees.
  return matched_;
}

}  // namespace klovi::app
