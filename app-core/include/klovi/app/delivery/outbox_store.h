// app::OutboxStore: the application's current view of the notes still owed
// delivery. It reads the delivery program's failed-deliveries listing (with
// the destinations listing and the listed notes' artifact facts) and the
// notes drain's cadence file, builds the rows (outbox_row.h) and publishes
// every changed result as an OutboxSnapshot.
//
// It reads when activated, when the delivery journal or the cadence file
// changes, when asked, and once more a second after the settling window of
// a row that awaits the drain or runs an attempt has closed. Reads are
// single-flight: requests made during a read merge into one following read
// of the strongest kind asked (a full read wins over a cadence-only one),
// and a read that began before a deactivation is thrown away.
//
// Threading: created, used and destroyed on the main thread; the reads run
// on worker threads of the store and hand their results back to the event
// loop. changed() is emitted from the main thread.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "klovi/app/delivery/delivery_answers.h"
#include "klovi/app/delivery/delivery_client.h"
#include "klovi/app/delivery/notes_drain_ownership.h"
#include "klovi/app/delivery/outbox_row.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

namespace internal {
class ThreadSet;
}

class UserDefaults;

struct OutboxSnapshot {
  std::vector<OutboxRow> rows = {};
  // A failed listing read's message; rows are then empty.
  std::optional<std::string> loadError = std::nullopt;

  // The profiles owed delivery; none while the listing could not be read.
  std::optional<std::set<std::string>> owedProfileIds() const;

  friend bool operator==(const OutboxSnapshot&, const OutboxSnapshot&) = default;
};

// One successful listing read.
struct OutboxListingInputs {
  std::vector<OutboxWireEntry> entries = {};
  std::map<std::string, OutboxArtifactFacts> facts = {};  // by artifact id; unreadable ones missing
  std::optional<DestinationsListing> destinations = std::nullopt;

  friend bool operator==(const OutboxListingInputs&, const OutboxListingInputs&) = default;
};

// What the cadence file yielded.
struct OutboxDrainInputs {
  std::map<std::string, OutboxCadence> cadence = {};  // by row key
  NotesDrainOwnership ownership = NotesDrainOwnership::unknown();

  // A cadence file that could not be read: no cadence, unknown ownership.
  static OutboxDrainInputs unreadable() { return {}; }

  friend bool operator==(const OutboxDrainInputs&, const OutboxDrainInputs&) = default;
};

struct OutboxListingFailure {
  std::string message;

  // The user's words for a client error: the program missing, its failure,
  // or its silence.
  static OutboxListingFailure from(const DeliveryClientError& error);

  friend bool operator==(const OutboxListingFailure&, const OutboxListingFailure&) = default;
};

class OutboxStore : public QObject {
  Q_OBJECT

 public:
  // Both reads block and run on a worker thread; a stop request asks the
  // listing read to give up (the store is going away).
  using ReadListing =
      std::function<std::expected<OutboxListingInputs, OutboxListingFailure>(std::stop_token)>;
  using ReadDrain = std::function<OutboxDrainInputs()>;
  // Starts the two file watches, calling the first callback when the
  // delivery journal changes and the second when the cadence file does (on
  // the main thread); dropping the returned objects stops them.
  using Watch = std::function<std::vector<std::unique_ptr<QObject>>(
      std::function<void()> journalChanged, std::function<void()> cadenceChanged)>;
  using Now = std::function<double()>;  // seconds since 1970
  using NotionEnabled = std::function<bool()>;

  // The window after an attempt in which a row may await the drain or run
  // an attempt; the store re-reads a second after it closes.
  static constexpr double kSettleWindowSeconds = 30;

  OutboxStore(ReadListing readListing, ReadDrain readDrain, Watch watch, Now now,
              NotionEnabled notionEnabled, QObject* parent = nullptr);
  ~OutboxStore() override;

  // The application's store: the listing from `client` (a new one for
  // env.cliBin() when none) with the child environment of the settings file
  // and the state folder, the cadence of <stateDir>/notes-drain-cadence.json,
  // watches on <stateDir>/delivery/receipts.jsonl and the cadence file, the
  // system clock and the Notion destination flag of `defaults`, read at
  // every build. The seams and `defaults` must outlive the store.
  static std::unique_ptr<OutboxStore> live(const AppEnvironment& env, platform::FileSystem& fs,
                                           platform::Environment& system, platform::Clock& clock,
                                           library::RefusalLog& refusals, UserDefaults& defaults,
                                           std::shared_ptr<DeliveryClient> client = nullptr,
                                           QObject* parent = nullptr);

  // Starts the watches and a full read; nothing when active.
  void activate();
  // Stops the watches and the re-check, answers the callers of queued
  // reads, and drops the result of a running read. Keeps the snapshot.
  void deactivate();
  // A full read that begins after this call; `done` runs on the main thread
  // once it has ended (at once on an inactive store, or when a deactivation
  // drops the read).
  void refresh(std::function<void()> done);
  // A full read, without waiting for it.
  void revalidate();

  const std::optional<OutboxSnapshot>& snapshot() const { return snapshot_; }
  bool isActive() const { return active_; }
  // The delay of the pending settle re-check in seconds; none without one.
  std::optional<double> pendingRecheckSeconds() const { return recheckSeconds_; }

  // The listing read of the application: failed deliveries, then (when
  // there are any) the destinations listing, whose failure is dropped, and
  // the facts of each listed artifact.
  static std::expected<OutboxListingInputs, OutboxListingFailure> readListing(
      DeliveryClient& client, const DeliveryClient::Env& env, platform::FileSystem& fs,
      const std::string& stateDir, std::stop_token stop);
  // The cadence of <stateDir>/notes-drain-cadence.json; unreadable() for a
  // file its loader refuses. Never fails.
  static OutboxDrainInputs readDrain(platform::FileSystem& fs, const std::string& stateDir);

 signals:
  // A new snapshot was published (an unchanged result is not).
  void changed();

 private:
  enum class Read { drain, full };  // ordered: full is the stronger
  using Waiters = std::vector<std::function<void()>>;
  struct Result {
    std::optional<std::expected<OutboxListingInputs, OutboxListingFailure>> listing;
    std::optional<OutboxDrainInputs> drain;
  };

  void request(Read read, std::function<void()> waiter);
  void startPass(Read read, Waiters waiters);
  void finishPass(std::uint64_t generation, Result result, Waiters waiters);
  void apply(const OutboxListingInputs& listing, const OutboxDrainInputs& drain);
  void take(OutboxSnapshot snapshot);
  void scheduleSettleRecheck(const std::vector<OutboxRow>& rows, double now);
  void cancelSettleRecheck();
  static void resume(Waiters& waiters);

  ReadListing readListing_;
  ReadDrain readDrain_;
  Watch watch_;
  Now now_;
  NotionEnabled notionEnabled_;
  std::optional<OutboxSnapshot> snapshot_;
  bool active_ = false;
  std::vector<std::unique_ptr<QObject>> watches_;
  std::optional<OutboxListingInputs> listing_;
  bool running_ = false;
  std::optional<Read> queued_;
  Waiters queuedWaiters_;
  std::uint64_t generation_ = 0;
  QTimer settleRecheck_;
  std::optional<double> recheckSeconds_;
  std::stop_source stop_;
  std::unique_ptr<internal::ThreadSet> workers_;
};

}  // namespace klovi::app
