// app::HistoryReload: the two background reads the recordings history keeps
// fresh (the ledger snapshot and the list of kept quick-note recordings),
// each in a lane of its own. A lane runs at most one read at a time on a
// worker thread; any number of requests made while a read runs fold into
// exactly one further read, started as soon as the running one has been
// delivered; every result is handed over on the main thread. The lanes are
// independent: a slow scan never delays a ledger read, nor the other way.
//
// Priorities order the reads that wait for a worker. A read that has not
// started yet is moved up when it is raised; a running read cannot be sped
// up, so raising it only records `raisedTo`.
//
// Threading: created, used and destroyed on the thread of the
// QCoreApplication, which must exist. The read functions run on the pool's
// threads and must touch nothing of the lane's owner; the delivery
// functions run on the main thread. A read is never cancelled: when the
// HistoryReload is gone by the time it finishes, its value is dropped and
// no follow-up starts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "klovi/app/history/history_entry.h"
#include "klovi/app/history/history_ledger.h"
#include "klovi/app/history/kept_quick_note_item.h"

class QThreadPool;

namespace klovi::app {

class HistoryReload {
 public:
  // Ordered levels: a higher level is more urgent.
  enum class Priority { background, utility, userInitiated };

  enum class Request {
    event,       // something may have changed: a read starts after this moment
    revalidate,  // the same, and raise the running read to the given priority
  };

  using KeptList = std::vector<KeptQuickNoteAudio::Item>;

  // Creates the ledger lane over `readLedger` and `onLedger` and the kept
  // lane over `scanKept` and `onKept`; starts nothing. Reads run on `pool`
  // (the application's global pool when null), which must outlive every
  // read started here. The ledger lane makes the HistoryLedger of each read
  // on the worker too, its search texts gathered, so that the main thread
  // takes a new read without walking its rows.
  HistoryReload(std::function<HistoryLedgerSnapshot()> readLedger,
                std::function<KeptList()> scanKept,
                std::function<void(std::shared_ptr<const HistoryLedger>)> onLedger,
                std::function<void(KeptList)> onKept, QThreadPool* pool = nullptr);
  HistoryReload(const HistoryReload&) = delete;
  HistoryReload& operator=(const HistoryReload&) = delete;
  ~HistoryReload();

  // An event request without priority on the ledger lane, then the kept lane.
  void reload();
  void requestLedger(Request request, std::optional<Priority> priority);
  void requestKept(Request request, std::optional<Priority> priority);

  bool ledgerHasLoaded() const;
  bool keptHasLoaded() const;
  bool hasLoaded() const { return ledgerHasLoaded() && keptHasLoaded(); }

  // The highest priority the lane's running read was started with or raised
  // to; none when it runs without one or no read runs.
  std::optional<Priority> ledgerRaisedTo() const;
  std::optional<Priority> keptRaisedTo() const;

 private:
  template <typename T>
  class Lane;

  std::shared_ptr<Lane<std::shared_ptr<const HistoryLedger>>> ledger_;
  std::shared_ptr<Lane<KeptList>> kept_;
};

}  // namespace klovi::app
