/*
 * Keeps one read of the history as a shared, constant ledger and adds lookups to it. The lookups
 * hold positions and pointers into the snapshot instead of copies of the entries, so they stay
 * valid as long as the ledger lives. Delivery joins and the id order are built at once, the search
 * texts at first use.
 */
#include "klovi/app/history/history_ledger.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <numeric>
#include <utility>

#include "klovi/app/history/history_search.h"

namespace klovi::app {

HistoryLedger::HistoryLedger(HistoryLedgerSnapshot snapshot) : snapshot_(std::move(snapshot)) {
  const std::vector<HistoryEntry>& entries = snapshot_.entries;
  joins_.reserve(entries.size());
  // joins_ runs parallel to the entries, with null where an entry has no delivery. The pointers
  // lead into snapshot_, so they are taken after the snapshot has been moved into place.
  for (const HistoryEntry& entry : entries) joins_.push_back(joinOf(entry.id()));
  byId_.resize(entries.size());
  std::iota(byId_.begin(), byId_.end(), 0u);
  // Sorts positions, not entries. The stable sort keeps equal ids in list order: ids c, a, b, a
  // give 1, 3, 2, 0.
  std::stable_sort(byId_.begin(), byId_.end(), [&](std::uint32_t a, std::uint32_t b) {
    return entries[a].id() < entries[b].id();
  });
}

std::shared_ptr<const HistoryLedger> HistoryLedger::make(HistoryLedgerSnapshot snapshot) {
  // Freeing a whole read (every row's and receipt's strings) takes about as
  // long as a frame: the last holder on the main thread, a screen taking
  // the next read, hands it to a worker instead of freeing it in the
  // redraw. The pool finishes it before the program ends.
  return {new HistoryLedger(std::move(snapshot)), [](const HistoryLedger* ledger) {
            const QCoreApplication* app = QCoreApplication::instance();
            QThreadPool* pool = QThreadPool::globalInstance();
            // Off the main thread, without an application, or with no entries, the ledger is
            // deleted on the spot.
            if (app != nullptr && pool != nullptr && QThread::currentThread() == app->thread() &&
                !ledger->entries().empty()) {
              pool->start([ledger] { delete ledger; });
              return;
            }
            delete ledger;
          }};
}

const library::DeliveryJoin* HistoryLedger::joinOf(const std::string& id) const {
  const auto found = snapshot_.deliveries.find(id);
  return found == snapshot_.deliveries.end() ? nullptr : &found->second;
}

// Binary search over byId_, so it must compare ids as the constructor's sort does. An unknown id
// gives an empty span.
std::span<const std::uint32_t> HistoryLedger::positionsOf(std::string_view id) const {
  const std::vector<HistoryEntry>& entries = snapshot_.entries;
  const auto first = std::lower_bound(
      byId_.begin(), byId_.end(), id,
      [&](std::uint32_t place, std::string_view key) { return entries[place].id() < key; });
  auto last = first;
  while (last != byId_.end() && entries[*last].id() == id) ++last;
  return {first, last};
}

const HistoryLedger::SearchTexts& HistoryLedger::searchTexts() const {
  std::call_once(gathered_, [this] {
    const std::vector<HistoryEntry>& entries = snapshot_.entries;
    SearchTexts& made = searchTexts_;
    made.texts.reserve(entries.size() * 4);
    made.starts.reserve(entries.size() + 1);
    made.special.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Entry i owns the texts from starts[i] up to starts[i + 1]. Three texts and then two give
      // starts 0, 3, 5; the last value is added after the loop.
      made.starts.push_back(static_cast<std::uint32_t>(made.texts.size()));
      made.special.push_back(HistorySearch::gather(entries[i], joins_[i], made.texts) ? 1 : 0);
    }
    made.starts.push_back(static_cast<std::uint32_t>(made.texts.size()));
  });
  return searchTexts_;
}

}  // namespace klovi::app
