// app::OpenNoteRequest, OpenNoteHold and BannerNoteOpen: a "notes are
// ready" banner click, or the application's klovi://open-note?marker=<run
// marker> route, turned into the recording's opened note.
//
// OpenNoteRequest (routes/) parses the route strictly; OpenNoteHold keeps the newest
// request that arrives before the application can act on it;
// BannerNoteOpen finds the recording and its delivered note in the history,
// waiting a short while for a delivery about to land (asking the history
// to read the ledger again once a second), and answers the link to open,
// or the Recordings tab when there is none. A newer request supersedes the
// one still being resolved.
//
// Threading: OpenNoteRequest is pure, any thread. OpenNoteHold and
// BannerNoteOpen live on the thread of the QCoreApplication; the wait never
// blocks it.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/history/history_entry.h"
#include "klovi/app/history/history_store.h"
#include "klovi/app/routes/open_note_request.h"
#include "klovi/library/delivery_join.h"
#include "klovi/platform/clock.h"

namespace klovi::app {

class HistoryActions;

class OpenNoteHold {
 public:
  // A valid marker replaces what is held: returned at once when `ready`,
  // else held. An invalid one changes nothing. None unless returned.
  std::optional<std::string> receive(std::string_view marker, bool ready);
  // The held marker, if any; the hold is empty afterwards.
  std::optional<std::string> takeHeld();

 private:
  std::optional<std::string> held_;
};

class BannerNoteOpen : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds defaultWaitLimit{5000};
  static constexpr std::chrono::milliseconds pollInterval{100};

  struct Outcome {
    enum class Kind { open, recordings, superseded };
    Kind kind = Kind::recordings;
    std::string url;  // open only

    static Outcome open(std::string url) { return {Kind::open, std::move(url)}; }
    static Outcome recordings() { return {Kind::recordings, {}}; }
    static Outcome superseded() { return {Kind::superseded, {}}; }
    friend bool operator==(const Outcome&, const Outcome&) = default;
  };

  // Turns a found recording into its link, or none, by calling `done` on
  // the main thread (at once or later).
  using Open = std::function<void(const HistoryEntry&, const library::DeliveryJoin&,
                                  std::function<void(std::optional<std::string>)> done)>;

  // `store`, `clock` (its monotonic time bounds the wait) must outlive the
  // object.
  BannerNoteOpen(HistoryStore& store, platform::Clock& clock, Open open,
                 std::chrono::milliseconds waitLimit = defaultWaitLimit, QObject* parent = nullptr);

  // The history actions' link for a row: HistoryActions::openNoteURL of
  // the join and the row's target in `vault`, worked out on a pool thread.
  // `actions` must outlive every open.
  static Open rowOpen(const HistoryActions& actions, std::optional<std::string> vault);

  // Starts resolving `marker`; one still resolving ends as superseded.
  void resolve(const std::string& marker);

 signals:
  void resolved(const klovi::app::BannerNoteOpen::Outcome& outcome);

 private:
  void poll();
  bool tryFound();
  void finish(int64_t generation, Outcome outcome);

  HistoryStore& store_;
  platform::Clock& clock_;
  Open open_;
  std::chrono::milliseconds waitLimit_;
  QTimer timer_;
  int64_t generation_ = 0;
  bool resolving_ = false;
  std::string marker_;
  std::chrono::steady_clock::time_point deadline_{};
  int polls_ = 0;
};

}  // namespace klovi::app
