// app::DestinationsModel: the observable model behind the destination
// settings and the walkthrough's destination step: the profiles of
// destinations.json with their summaries, the capture routes, the reason a
// reload failed, the switch consequences of a picked destination, and the
// notes the outbox still owes to destinations nothing routes to any more.
// The model writes nothing itself; a save goes through the destination
// step, which writes through DestinationStoreWriter and the settings
// writer. beginCommit() is the save's guard.
//
// Threading: the model lives on the main thread; every call must come from
// it. The outbox is read on a worker thread (the delivery program with a
// 4-s limit) and the answers are handed back on the main thread.
#pragma once

#include <QObject>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "klovi/app/delivery/delivery_answers.h"
#include "klovi/app/destinations/capture_route.h"
#include "klovi/app/destinations/destination_draft.h"
#include "klovi/app/destinations/destination_switch_consequences.h"
#include "klovi/app/destinations/meeting_destination_summary.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/services.h"
#include "klovi/platform/time_zone.h"

namespace klovi::app {

class UserDefaults;

class DestinationsModel : public QObject {
  Q_OBJECT

 public:
  static constexpr double kOutboxTimeout = 4;
  static constexpr double kMeetingStartingCeiling = 600;

  enum class Refusal { pipelineLive, commitInFlight };
  // The sentence the user reads.
  static std::string_view describe(Refusal refusal);

  // One reading of the undelivered notes.
  struct OutboxSnapshot {
    int journalled = 0;      // entries with a delivery attempt on record
    int neverAttempted = 0;  // entries whose reason is "never_attempted"
    std::set<std::string> profileIds;
    std::map<std::string, int> journalledByProfile;

    static OutboxSnapshot from(const std::vector<OutboxWireEntry>& entries);
    friend bool operator==(const OutboxSnapshot&, const OutboxSnapshot&) = default;
  };

  struct LeftBehind {
    int count = 0;
    std::optional<std::string> singleProfileId;
    friend bool operator==(const LeftBehind&, const LeftBehind&) = default;
  };

  // The destination screen's left-behind row.
  struct LeftBehindRowState {
    enum class Kind { known, notYetRead, unknown };
    Kind kind = Kind::notYetRead;
    LeftBehind reading;  // meaningful when known

    static LeftBehindRowState known(LeftBehind reading) { return {Kind::known, reading}; }
    // A reading makes any state known; none keeps a known reading and turns
    // the others unknown.
    LeftBehindRowState advanced(const std::optional<LeftBehind>& next) const;
    friend bool operator==(const LeftBehindRowState&, const LeftBehindRowState&) = default;
  };

  // Runs on a worker thread; none when the outbox could not be read.
  using OutboxReader = std::function<std::optional<OutboxSnapshot>()>;

  struct Seams {
    platform::FileSystem& fs;
    platform::Environment& system;
    platform::Clock& clock;
    platform::TimeZone zone;  // the system's, for recording-state's start time
    library::RefusalLog& refusals;
  };

  // Holds the save's process-wide flag; dropping it ends the save.
  class CommitGuard {
   public:
    CommitGuard(CommitGuard&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    CommitGuard(const CommitGuard&) = delete;
    CommitGuard& operator=(const CommitGuard&) = delete;
    CommitGuard& operator=(CommitGuard&&) = delete;
    ~CommitGuard();

   private:
    friend class DestinationsModel;
    CommitGuard() : held_(true) {}
    bool held_;
  };

  // Reads nothing; the lists start empty. `processEnv` overrides the
  // settings file wherever the model reads settings. Without `outbox` the
  // model asks the delivery program. `defaults` (may be null: Notion off)
  // holds the Notion switch. Requires: the seams and `defaults` outlive
  // the model.
  DestinationsModel(AppEnvironment env, std::map<std::string, std::string> processEnv, Seams seams,
                    OutboxReader outbox = {}, UserDefaults* defaults = nullptr,
                    QObject* parent = nullptr);
  ~DestinationsModel() override;

  const std::vector<DestinationSummary>& profiles() const { return profiles_; }
  const std::vector<CaptureRoute>& routes() const { return routes_; }
  const std::optional<std::string>& loadError() const { return loadError_; }

  // Re-reads destinations.json: first-match profiles with their summaries
  // and whether a route names them, the routes; or empty lists and the
  // reason ("destinations.json: " and the codec's text).
  void reload();

  // The meeting destination in force; none when unconfigured or unreadable.
  std::optional<MeetingDestinationSummary> currentSummary() const;

  // Whether a meeting is starting (within 600 s), recording, or still
  // being processed.
  bool pipelineLive() const;

  std::optional<DestinationDraft> captureDraft(const DestinationStep& step) const;

  // The snapshot the switch sentences rest on, for `draft`; `done` runs on
  // the main thread once the outbox has answered (or failed to).
  void world(const DestinationDraft& draft,
             std::function<void(DestinationSwitchConsequences::World)> done);
  void consequences(const DestinationDraft& draft,
                    std::function<void(std::vector<DestinationSwitchConsequences::Consequence>,
                                       std::string currentName)>
                        done);

  // The journalled notes owed to profiles no published route names; none
  // when the outbox could not be read. Never-attempted notes never count.
  void leftBehindOutbox(std::function<void(std::optional<LeftBehind>)> done);

  // KLOVI_QUICKNOTE_MODE and KLOVI_QUICKNOTE_NOTE: a non-empty process
  // value, else the settings file's.
  DestinationSwitchConsequences::QuickNotePlacement quickNotePlacement() const;

  // The save's guard: refused while another save runs in this process, or
  // while the pipeline is live; nothing is written then.
  [[nodiscard]] std::expected<CommitGuard, Refusal> beginCommit() const;

  // A save's outcome: refused by the guard, or the destination step's
  // error as it gave it.
  using CommitResult = std::expected<void, std::variant<Refusal, DestinationStep::CommitError>>;

  // Saves `draft`: under the save guard, a fresh destination step over the
  // model's environment (the shared `notesFolderCheck`, no folder look-up,
  // the model's outbox reader when it has one) takes the draft and
  // commits it on a worker thread; on success reload() publishes the new
  // profile and routes before `done`. A refusal (another save in flight, a
  // live pipeline) writes nothing and answers before commit() returns; a
  // failure leaves the published lists as they were. `done` runs on the
  // main thread, not at all when the model is gone by then. Call on the
  // main thread. Requires: `sys` (the model's own seams among them)
  // outlives the save.
  void commit(const DestinationDraft& draft, platform::Services& sys,
              std::shared_ptr<NotesFolderCheck> notesFolderCheck,
              std::function<void(CommitResult)> done);

  // "your current destination" without one; the Notes or Notion place, or
  // the abbreviated path, else the connector's name.
  static std::string name(const std::optional<MeetingDestinationSummary>& summary,
                          const std::string& home);
  // A pinned note (not a folder) at root/name.
  static bool pinnedNoteExists(const DestinationSwitchConsequences::QuickNotePlacement& placement,
                               const std::optional<std::string>& root, platform::FileSystem& fs);
  // Anything at folder/append-note of an append-mode folder draft.
  static bool appendNoteExists(const DestinationDraft& draft, platform::FileSystem& fs);

 signals:
  void profilesChanged();
  void routesChanged();
  void loadErrorChanged();

 private:
  std::map<std::string, std::string> loaderEnv() const;
  bool notionEnabled() const;
  void readOutbox(std::function<void(std::optional<OutboxSnapshot>)> done);
  void publish(std::vector<DestinationSummary> profiles, std::vector<CaptureRoute> routes,
               std::optional<std::string> error);

  AppEnvironment env_;
  std::map<std::string, std::string> processEnv_;
  Seams seams_;
  OutboxReader outbox_;
  UserDefaults* defaults_;
  std::vector<DestinationSummary> profiles_;
  std::vector<CaptureRoute> routes_;
  std::optional<std::string> loadError_;
};

}  // namespace klovi::app
