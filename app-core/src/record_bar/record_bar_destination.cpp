// RecordBarModel: the meeting destination summary, opening a finished
// run's note and the failed run's log subject.
#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include "env/main_thread.h"
#include "klovi/app/destinations/meeting_destination.h"
#include "klovi/app/env/destinations_config.h"
#include "klovi/app/env/env_overlay.h"
#include "klovi/app/env/feature_flags.h"
#include "klovi/app/notes/note_opener.h"
#include "klovi/app/record_bar/record_bar_model.h"
#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/library/receipts_fold_reader.h"
#include "klovi/library/recording_row.h"

namespace klovi::app {
namespace {

// Runs `work` on one of `readers` and hands its result to `then` on the main
// thread, unless the model is gone by then.
template <typename Result>
void offMainThread(QThreadPool& readers, RecordBarModel* model, std::function<Result()> work,
                   std::function<void(RecordBarModel&, Result)> then) {
  // The QPointer turns null once the model is destroyed, so the queued step can test it. `work`
  // runs on a pool thread and must not touch the model, which is why callers hand it copies.
  QPointer<RecordBarModel> self(model);
  readers.start([self, work = std::move(work), then = std::move(then)] {
    Result result = work();
    // Posting to the application object moves the call to the main thread without using the model
    // pointer from the worker. The test of `self` and the use of the model then happen on the
    // thread that owns the model.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, then, result = std::move(result)]() mutable {
          if (self) then(*self, std::move(result));
        },
        Qt::QueuedConnection);
  });
}

}  // namespace

// Keeps one read in flight at a time. Calls made during a read only set the pending flag, so three
// of them lead to one further read, and all their callbacks run after that one.
void RecordBarModel::refreshDestination(std::function<void()> done) {
  internal::requireMainThread("RecordBarModel::refreshDestination");
  // Queued before the in-flight test, so that a call which returns early still has its `done` run.
  if (done) destinationWaiters_.push_back(std::move(done));
  if (destinationRefreshInFlight_) {
    destinationRefreshPending_ = true;
    return;
  }
  destinationRefreshInFlight_ = true;
  destinationRefreshPending_ = false;
  readDestination();
}

// Bundles copies of what a look-up needs. The functions that run on a worker take this instead of
// the model, so they depend on no member that the main thread may change meanwhile.
RecordBarModel::Work RecordBarModel::work() const {
  return {env_, seams_, delivery_, notesFolderCheck_, notesFolderLookup_};
}

void RecordBarModel::readDestination() {
  // Read here on the main thread and passed on as a plain bool. Missing defaults, or an override
  // that is anything but true, mean off.
  const bool notionEnabled =
      defaults_ != nullptr && FeatureFlags::notionDestinationOverride(*defaults_) == true;
  offMainThread<RecordBarDestination>(
      readers_, this,
      [work = work(), notionEnabled] { return destinationFor(work, notionEnabled); },
      [](RecordBarModel& model, RecordBarDestination destination) {
        if (model.destination_ != destination) {
          model.destination_ = std::move(destination);
          emit model.destinationChanged();
        }
        // The result just stored may predate the latest request, so read once more. The in-flight
        // flag stays set and the waiters stay queued until an answer arrives with no request
        // behind it.
        if (model.destinationRefreshPending_) {
          model.destinationRefreshPending_ = false;
          model.readDestination();
          return;
        }
        model.destinationRefreshInFlight_ = false;
        // A waiter may call refreshDestination again, which appends to the member list. Moving the
        // list out first keeps this loop valid, and with the in-flight flag already cleared such a
        // call starts a fresh read.
        auto waiters = std::move(model.destinationWaiters_);
        model.destinationWaiters_.clear();
        for (auto& waiter : waiters) waiter();
      });
}

// Runs on a worker thread.
RecordBarDestination RecordBarModel::destinationFor(const Work& work, bool notionEnabled) {
  const auto env = DestinationsConfig::loaderEnv(
      work.seams.fs, work.seams.system, work.seams.refusals, work.env.home, work.env.configEnvPath,
      work.seams.system.variables());
  // Loads the store afresh on each call, with the loader environment built once above.
  const auto load = [&]() {
    return delivery::DestinationProfileLoader::load(env, work.seams.fs, work.seams.system);
  };
  // Asks Notes about an Apple Notes meeting folder first, so that the
  // resolution below sees whether it is still there and Notes may be used.
  if (work.notesFolderCheck && work.notesFolderLookup) {
    // A store that does not load, a missing "meeting" route or a route to an unknown profile skips
    // the look-up, and the resolution below decides alone.
    if (auto store = load()) {
      const auto route = store->defaults.find("meeting");
      const auto* profile =
          route == store->defaults.end() ? nullptr : store->profile(route->second);
      if (profile != nullptr && profile->connector == delivery::ConnectorType::appleNotes) {
        const std::string id = profile->profileId;
        // The callback reloads the store to give the profile as it stands at that moment, or
        // nothing if it has gone. It holds `load` by reference, so it must not be called after
        // this function returns.
        work.notesFolderCheck->lookUp(id, *work.notesFolderLookup,
                                      [&load, id]() -> std::optional<delivery::DestinationProfile> {
                                        auto again = load();
                                        if (!again) return std::nullopt;
                                        const auto* found = again->profile(id);
                                        if (found == nullptr) return std::nullopt;
                                        return *found;
                                      });
      }
    }
  }
  const auto resolution = MeetingDestination::resolve(
      env, notionEnabled, work.notesFolderCheck.get(), work.seams.fs, work.seams.system);
  switch (resolution.kind) {
    case MeetingDestination::Resolution::Kind::configured: {
      // Relies on a configured resolution carrying a summary; the optional is not tested here.
      const MeetingDestinationSummary& summary = *resolution.summary;
      return {summary.displayName, summary.valid, summary.problem};
    }
    case MeetingDestination::Resolution::Kind::unreadable:
      return {std::nullopt, false, resolution.reason};
    case MeetingDestination::Resolution::Kind::unconfigured:
      break;
  }
  return {std::nullopt, false, kNoMeetingDestination};
}

// Outside a completed run `done` is called at once with nothing. Otherwise it runs later on the
// main thread, and not at all if the model is destroyed first.
void RecordBarModel::openNoteURL(std::function<void(std::optional<std::string>)> done) {
  internal::requireMainThread("RecordBarModel::openNoteURL");
  if (state_.kind != RecordBarState::Kind::completed || !state_.run) return done(std::nullopt);
  setActionError(std::nullopt);
  const bool notionEnabled =
      defaults_ != nullptr && FeatureFlags::notionDestinationOverride(*defaults_) == true;
  auto env = childEnvironment();
  // Copied, because a poll may replace state_ while the worker is still resolving the note.
  RecordBarRun run = *state_.run;
  offMainThread<std::optional<std::string>>(
      readers_, this,
      [work = work(), run, notionEnabled, env] {
        return resolveNote(work, run, notionEnabled, env);
      },
      [done = std::move(done)](RecordBarModel& model, std::optional<std::string> url) {
        if (!url) model.setActionError(kUnresolvedNote);
        done(std::move(url));
      });
}

// Runs on a worker thread.
std::optional<std::string> RecordBarModel::resolveNote(
    const Work& work, const RecordBarRun& run, bool notionEnabled,
    const std::map<std::string, std::string>& env) {
  // Tries three sources in turn: the address the open command gives for a delivered receipt, the
  // Notion landing address, and last the run's own Markdown file.
  const auto joins = library::ReceiptsFoldReader(work.seams.fs, work.env.stateDir).loadJoins();
  const auto found = joins.find(run.marker);
  if (found != joins.end() && found->second.status == library::DeliveryJoinStatus::delivered) {
    const library::DeliveryJoin& join = found->second;
    // A failed open command is not the user's business: the fallbacks run.
    if (auto action = work.delivery->openNote(join.receiptId, env)) {
      // The reply must pass both tests, being openable and agreeing with the receipt. If either
      // fails, the landing address is tried next.
      if (NoteOpener::isOpenableNoteURL(work.seams.fs, action->url, notionEnabled) &&
          NoteOpener::replyCorroborates(action->url, join)) {
        return action->url;
      }
    }
    if (auto landing = NoteOpener::notionLandingURL(&join, notionEnabled)) return landing;
  }
  if (run.target.starts_with('/') && run.target.ends_with(".md")) {
    auto status = work.seams.fs.lstat(run.target);
    if (status && status->isRegular()) {
      return QUrl::fromLocalFile(QString::fromStdString(run.target))
          .toString(QUrl::FullyEncoded)
          .toStdString();
    }
  }
  return std::nullopt;
}

void RecordBarModel::noteOpenFailed() { setActionError(kNoteOpenFailed); }

std::optional<TranscribeLogSubject> RecordBarModel::logSubject() const {
  // Needs the watched marker as well as the failed state, since the marker is what finds the run's
  // file.
  if (state_.kind != RecordBarState::Kind::failed || !watchedMarker_) return std::nullopt;
  TranscribeLogSubject subject;
  subject.marker = watchedMarker_;
  // A stalled run may have left no readable file. The subject then keeps its marker but gets the
  // generic title and no target path.
  const auto run = readRunArtifact(seams_.fs, env_.stateDir, *watchedMarker_);
  if (run && !run->target.empty()) {
    subject.title = library::RecordingRow::noteDisplayName(run->target, std::nullopt);
    subject.targetPath = run->target;
  } else {
    subject.title = "Last recording";
  }
  return subject;
}

}  // namespace klovi::app
