// RecordBarModel: the meeting destination summary, opening a finished
// run's note and the failed run's log subject.
#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include "klovi/app/destinations/destination_check_wording.h"
#include "klovi/app/destinations/destinations_config.h"
#include "klovi/app/env/env_overlay.h"
#include "klovi/app/env/feature_flags.h"
#include "klovi/app/notes/note_opener.h"
#include "klovi/app/recording/record_bar_model.h"
#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/library/receipts_fold_reader.h"
#include "klovi/library/recording_row.h"
#include "env/main_thread.h"

namespace klovi::app {
namespace {

// Runs `work` on a worker thread and hands its result to `then` on the main
// thread, unless the model is gone by then.
template <typename Result>
void offMainThread(RecordBarModel* model, std::function<Result()> work,
                   std::function<void(RecordBarModel&, Result)> then) {
  // A weak pointer that becomes null with the model. The worker only carries it along; it is
  // tested and used back on the main thread.
  QPointer<RecordBarModel> self(model);
  QThreadPool::globalInstance()->start([self, work = std::move(work), then = std::move(then)] {
    Result result = work();
    // Queued on the application object, so the hand-over does not need the model to exist while
    // the worker posts it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, then, result = std::move(result)]() mutable {
          if (self) then(*self, std::move(result));
        },
        Qt::QueuedConnection);
  });
}

}  // namespace

// Merges overlapping requests. A call during a read marks it pending and returns, and one more
// read then serves all such calls together.
void RecordBarModel::refreshDestination(std::function<void()> done) {
  internal::requireMainThread("RecordBarModel::refreshDestination");
  // Added before the early return below, so the callback is run whichever way the call goes.
  if (done) destinationWaiters_.push_back(std::move(done));
  if (destinationRefreshInFlight_) {
    destinationRefreshPending_ = true;
    return;
  }
  destinationRefreshInFlight_ = true;
  destinationRefreshPending_ = false;
  readDestination();
}

// The worker functions get these copies in place of the model, whose members belong to the main
// thread.
RecordBarModel::Work RecordBarModel::work() const {
  return {env_, seams_, delivery_, notesFolderCheck_, notesFolderLookup_};
}

void RecordBarModel::readDestination() {
  // Built on the main thread before the hand-over; the listing command on the worker then runs
  // with this copy.
  auto env = childEnvironment();
  offMainThread<RecordBarDestination>(
      this,
      [work = work(), env] { return destinationFor(work, work.delivery->destinationsList(env)); },
      [](RecordBarModel& model, RecordBarDestination destination) {
        // Listeners are told only of a real change, so a refresh with the same answer is silent.
        if (model.destination_ != destination) {
          model.destination_ = std::move(destination);
          emit model.destinationChanged();
        }
        // A request arrived during this read, so its answer may be out of date. Reading again
        // without clearing the in-flight flag keeps the waiters queued for the newer answer.
        if (model.destinationRefreshPending_) {
          model.destinationRefreshPending_ = false;
          model.readDestination();
          return;
        }
        model.destinationRefreshInFlight_ = false;
        // Taken out of the member before the loop, because a waiter that asks for another refresh
        // appends to that list.
        auto waiters = std::move(model.destinationWaiters_);
        model.destinationWaiters_.clear();
        for (auto& waiter : waiters) waiter();
      });
}

// Runs on a worker thread.
RecordBarDestination RecordBarModel::destinationFor(
    const Work& work, std::expected<DestinationsListing, DeliveryClientError> listing) {
  // Works down from the broadest problem to the narrowest: no listing, no meeting profile, a
  // profile reported invalid, then trouble with Apple Notes itself. The first that applies
  // supplies the text.
  if (!listing) return {std::nullopt, false, message(listing.error())};
  const DestinationProfileSummary* profile = listing->meetingProfile();
  if (profile == nullptr) return {std::nullopt, false, kNoMeetingDestination};
  const std::string name = profile->displayName.value_or(profile->profileId);
  // A profile whose validity is not given counts as invalid. Its name is returned all the same, so
  // the bar can say which destination has the problem.
  if (!profile->valid.value_or(false)) {
    return {name, false,
            DestinationCheckWording::sentence(profile->connector, profile->errorMessage)};
  }
  // For other connectors, or with no folder check at hand, the listing's verdict stands as it is.
  if (profile->connector != "apple_notes" || !work.notesFolderCheck)
    return {name, true, std::nullopt};
  // Without a look-up Notes is not asked here, and the tests below use what the check already
  // knows.
  if (work.notesFolderLookup) {
    const std::string id = profile->profileId;
    // The callback reads the profile store anew when it is called and yields nothing if the store
    // or the profile is gone. It refers to `work`, so it must not be called after `work` has
    // ended.
    work.notesFolderCheck->lookUp(
        id, *work.notesFolderLookup, [&work, id]() -> std::optional<delivery::DestinationProfile> {
          auto store = delivery::DestinationProfileLoader::load(
              DestinationsConfig::loaderEnv(work.seams.fs, work.seams.system, work.seams.refusals,
                                            work.env.home, work.env.configEnvPath,
                                            work.seams.system.variables()),
              work.seams.fs, work.seams.system);
          if (!store) return std::nullopt;
          const auto* found = store->profile(id);
          if (found == nullptr) return std::nullopt;
          return *found;
        });
  }
  // Read after the look-up, so that its findings count. Access comes before the folder test, so a
  // missing permission is reported ahead of a missing folder.
  const auto access = work.notesFolderCheck->accessIssue();
  if (access == NotesAccessIssue::neverAsked) {
    return {name, false, std::string("Klovi needs access to Apple Notes") + "."};
  }
  if (access == NotesAccessIssue::turnedOff) {
    return {name, false, std::string("Apple Notes access is turned off") + "."};
  }
  // Only a folder known to be missing fails here. One whose state is not known passes as valid
  // below.
  if (work.notesFolderCheck->knownMissing(profile->profileId)) {
    return {name, false,
            "Choose your Notes folder again from the \u201cFolder\u201d menu in General."};
  }
  return {name, true, std::nullopt};
}

// Calls `done` straight away with nothing unless a completed run is shown. In the other case the
// answer comes later on the main thread, provided the model still exists.
void RecordBarModel::openNoteURL(std::function<void(std::optional<std::string>)> done) {
  internal::requireMainThread("RecordBarModel::openNoteURL");
  if (state_.kind != RecordBarState::Kind::completed || !state_.run) return done(std::nullopt);
  setActionError(std::nullopt);
  const bool notionEnabled =
      defaults_ != nullptr && FeatureFlags::notionDestinationOverride(*defaults_) == true;
  auto env = childEnvironment();
  // A copy, since state_ may move on to another run before the worker has finished.
  RecordBarRun run = *state_.run;
  offMainThread<std::optional<std::string>>(
      this,
      [work = work(), run, notionEnabled, env] {
        return resolveNote(work, run, notionEnabled, env);
      },
      [done = std::move(done)](RecordBarModel& model, std::optional<std::string> url) {
        // The error is set before `done` runs, so the caller already finds it when it is handed
        // nothing.
        if (!url) model.setActionError(kUnresolvedNote);
        done(std::move(url));
      });
}

// Runs on a worker thread.
std::optional<std::string> RecordBarModel::resolveNote(
    const Work& work, const RecordBarRun& run, bool notionEnabled,
    const std::map<std::string, std::string>& env) {
  // Receipts are looked up by the run's marker. Without a delivered one, both the open command and
  // the Notion address are skipped and only the local file is left.
  const auto joins = library::ReceiptsFoldReader(work.seams.fs, work.env.stateDir).loadJoins();
  const auto found = joins.find(run.marker);
  if (found != joins.end() && found->second.status == library::DeliveryJoinStatus::delivered) {
    const library::DeliveryJoin& join = found->second;
    // A failed open command is not the user's business: the fallbacks run.
    if (auto action = work.delivery->openNote(join.receiptId, env)) {
      // An address that cannot be opened, or that does not agree with the receipt, is passed over
      // in favour of the fallbacks.
      if (NoteOpener::isOpenableNoteURL(work.seams.fs, action->url, notionEnabled) &&
          NoteOpener::replyCorroborates(action->url, join)) {
        return action->url;
      }
    }
    if (auto landing = NoteOpener::notionLandingURL(&join, notionEnabled)) return landing;
  }
  // The last resort is the note file itself, if the target is an absolute ".md" path to a regular
  // file. Encoding turns a space in the path into %20.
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
  // Both are needed: the state says there is a failure to explain, and the marker says which run
  // it belongs to.
  if (state_.kind != RecordBarState::Kind::failed || !watchedMarker_) return std::nullopt;
  TranscribeLogSubject subject;
  subject.marker = watchedMarker_;
  const auto run = readRunArtifact(seams_.fs, env_.stateDir, *watchedMarker_);
  // Without a readable file or a target in it, the subject still carries the marker, but has a
  // generic title and no path.
  if (run && !run->target.empty()) {
    subject.title = library::RecordingRow::noteDisplayName(run->target, std::nullopt);
    subject.targetPath = run->target;
  } else {
    subject.title = "Last recording";
  }
  return subject;
}

}  // namespace klovi::app
