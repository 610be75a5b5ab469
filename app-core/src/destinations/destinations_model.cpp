/*
 * Supplies the destination screens with their rows, their warnings before a switch and the guard
 * that keeps saves apart. reload() publishes the profile rows and routes from the store. Questions
 * about undelivered notes go through readOutbox(), which runs the reader on a pool thread and
 * brings the answer back to the main thread, where world() adds the remaining facts and
 * consequences() turns them into sentences. leftBehindOutbox() compares the outbox with the routes
 * published last, so it depends on an earlier reload(). beginCommit() hands out the guard under
 * which a save runs.
 */
#include "klovi/app/destinations/destinations_model.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <atomic>

#include "env/main_thread.h"
#include "klovi/app/delivery/delivery_client.h"
#include "klovi/app/destinations/destination_check_wording.h"
#include "klovi/app/destinations/meeting_destination.h"
#include "klovi/app/destinations/quick_note_routing.h"
#include "klovi/app/env/destinations_config.h"
#include "klovi/app/env/env_overlay.h"
#include "klovi/app/env/feature_flags.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/notes/notes_local_home.h"
#include "klovi/app/recording/status_readers.h"
#include "klovi/delivery/core/destination_paths.h"
#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/library/state_file.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

using Consequences = DestinationSwitchConsequences;

// One flag for every model in the process: two screens must not save at
// once. Only the main thread touches it.
std::atomic<bool> gCommitInFlight{false};

std::string trimmed(std::string_view text) {
  return std::string(platform::unicode::trimAsciiWhiteSpace(text));
}

}  // namespace

// The live-pipeline wording is shared with the switch consequences, so a refused save and the
// warning list say the same thing.
std::string_view DestinationsModel::describe(Refusal refusal) {
  switch (refusal) {
    case Refusal::pipelineLive:
      return Consequences::pipelineLiveText;
    case Refusal::commitInFlight:
      return "Klovi is still saving your last destination change. Try again in a moment.";
  }
  return {};
}

// Every reason other than never_attempted counts as journalled. An entry without a profile id
// still adds to the totals, so they can exceed the per-profile sum: two entries for profile a and
// one with no id give journalled 3 and journalledByProfile {a: 2}.
DestinationsModel::OutboxSnapshot DestinationsModel::OutboxSnapshot::from(
    const std::vector<OutboxWireEntry>& entries) {
  OutboxSnapshot snapshot;
  for (const auto& entry : entries) {
    if (entry.reason == "never_attempted") {
      ++snapshot.neverAttempted;
      if (entry.profileId) snapshot.profileIds.insert(*entry.profileId);
    } else {
      ++snapshot.journalled;
      if (entry.profileId) {
        ++snapshot.journalledByProfile[*entry.profileId];
        snapshot.profileIds.insert(*entry.profileId);
      }
    }
  }
  return snapshot;
}

// A failed refresh doesn't wipe out a known answer: without a new value a known row keeps its old
// figures, and any other state becomes unknown.
DestinationsModel::LeftBehindRowState DestinationsModel::LeftBehindRowState::advanced(
    const std::optional<LeftBehind>& next) const {
  if (next) return known(*next);
  if (kind == Kind::known) return *this;
  return {Kind::unknown, {}};
}

// Only a guard that still holds the flag clears it, so destroying one that doesn't can't end
// another save's hold.
DestinationsModel::CommitGuard::~CommitGuard() {
  if (held_) gCommitInFlight = false;
}

DestinationsModel::DestinationsModel(AppEnvironment env,
                                     std::map<std::string, std::string> processEnv, Seams seams,
                                     OutboxReader outbox, UserDefaults* defaults, QObject* parent)
    : QObject(parent),
      env_(std::move(env)),
      processEnv_(std::move(processEnv)),
      seams_(std::move(seams)),
      outbox_(std::move(outbox)),
      defaults_(defaults) {}

DestinationsModel::~DestinationsModel() = default;

// Built afresh on each call and not kept in the model, so callers that need consistent values
// across several steps should hold on to one result.
std::map<std::string, std::string> DestinationsModel::loaderEnv() const {
  return DestinationsConfig::loaderEnv(seams_.fs, seams_.system, seams_.refusals, env_.home,
                                       env_.configEnvPath, processEnv_);
}

// Off unless a defaults store was supplied and its override is explicitly true; an override that
// isn't set counts as off.
bool DestinationsModel::notionEnabled() const {
  return defaults_ != nullptr && FeatureFlags::notionDestinationOverride(*defaults_) == true;
}

// Each signal goes out right after its own field is set. A directly connected slot for
// profilesChanged therefore still sees the previous routes_ and loadError_.
void DestinationsModel::publish(std::vector<DestinationSummary> profiles,
                                std::vector<CaptureRoute> routes,
                                std::optional<std::string> error) {
  profiles_ = std::move(profiles);
  emit profilesChanged();
  routes_ = std::move(routes);
  emit routesChanged();
  loadError_ = std::move(error);
  emit loadErrorChanged();
}

// Rebuilds the published state from the store. When loading fails the old rows and routes are
// cleared along with setting the error, so stale destinations don't remain beside it.
void DestinationsModel::reload() {
  internal::requireMainThread("DestinationsModel::reload");
  auto store = delivery::DestinationProfileLoader::load(loaderEnv(), seams_.fs, seams_.system);
  if (!store) {
    // The loader reports every failure, an unreadable file included, in
    // the codec's terms.
    publish({}, {}, "destinations.json: " + store.error().description());
    return;
  }
  // Ids that at least one route points to; each row below carries whether its profile is among
  // them.
  std::set<std::string> routed;
  for (const auto& [route, id] : store->defaults) routed.insert(id);
  std::set<std::string> seen;
  std::vector<DestinationSummary> rows;
  const bool notion = notionEnabled();
  for (const auto& profile : store->profiles) {
    if (!seen.insert(profile.profileId).second) continue;  // reads are first-match
    // No Notes folder or access state is passed in, so these rows can report configuration
    // problems but not a missing Notes folder or withheld access.
    rows.push_back({MeetingDestination::summarize(profile, notion, false, std::nullopt, seams_.fs,
                                                  seams_.system),
                    routed.contains(profile.profileId)});
  }
  publish(std::move(rows), CaptureRoute::rows(store->defaults), std::nullopt);
}

// An unreadable store and a missing meeting route both come back as nullopt. The null folder check
// means Notes access isn't looked up here either.
std::optional<MeetingDestinationSummary> DestinationsModel::currentSummary() const {
  auto resolution =
      MeetingDestination::resolve(loaderEnv(), notionEnabled(), nullptr, seams_.fs, seams_.system);
  if (resolution.kind != MeetingDestination::Resolution::Kind::configured) return std::nullopt;
  return std::move(resolution.summary);
}

// Any one of these signs is enough: a meeting that is starting, a live recording, or a pipeline
// status that can be read at all, whatever it says.
bool DestinationsModel::pipelineLive() const {
  const double now = platform::unixSecondsWithFraction(seams_.clock.now());
  if (readMeetingStarting(seams_.fs, env_.stateDir, now, kMeetingStartingCeiling)) {
    return true;
  }
  if (library::StateFile::liveRecording(seams_.fs, env_.stateDir, seams_.zone)) return true;
  return readPipelineStatus(seams_.fs, env_.stateDir).has_value();
}

std::optional<DestinationDraft> DestinationsModel::captureDraft(const DestinationStep& step) const {
  return DestinationDraft::capture(step, env_.home);
}

// Calls done later on the main thread, and not at all if the model has been destroyed by then.
// That is what lets callers capture this in their callbacks.
void DestinationsModel::readOutbox(std::function<void(std::optional<OutboxSnapshot>)> done) {
  OutboxReader reader = outbox_;
  if (!reader) {
    // The child environment is prepared on the calling thread and moved into the reader, which
    // copies what else it needs, so the pool thread never reaches into the model.
    auto env =
        EnvOverlay::childEnvironment(seams_.fs, seams_.system, seams_.refusals, env_.configEnvPath,
                                     env_.stateDir, seams_.system.variables());
    reader = [cliBin = env_.cliBin(), env = std::move(env),
              seams = seams_]() mutable -> std::optional<OutboxSnapshot> {
      DeliveryClient client(cliBin, seams.fs, seams.system, seams.clock);
      client.timeout = kOutboxTimeout;
      auto listing = client.failedDeliveries(env);
      // A missing, failing or slow program leaves the outbox unknown; the
      // screens say so rather than guess.
      if (!listing) return std::nullopt;
      return OutboxSnapshot::from(listing->entries);
    };
  }
  QPointer<DestinationsModel> self(this);
  QThreadPool::globalInstance()->start([self, reader = std::move(reader), done = std::move(done)] {
    auto snapshot = reader();
    // Posted to the application object rather than the model, because the model may be gone when
    // the reader finishes. The weak pointer is tested only after arriving on the main thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, done, snapshot = std::move(snapshot)]() mutable {
          if (self) done(std::move(snapshot));
        },
        Qt::QueuedConnection);
  });
}

// Collects the facts for the consequence list. The outbox is read first and everything else once
// it has answered, so the live-pipeline check reflects that later moment, not the time of the
// call.
void DestinationsModel::world(const DestinationDraft& draft,
                              std::function<void(Consequences::World)> done) {
  internal::requireMainThread("DestinationsModel::world");
  readOutbox([this, draft, done = std::move(done)](std::optional<OutboxSnapshot> snapshot) {
    const auto current = currentSummary();
    const auto env = loaderEnv();
    Consequences::World world;
    // Without a snapshot world.outbox stays empty, which the consequences report as unknown rather
    // than as nothing waiting.
    if (snapshot) {
      // Stays 0 when there is no current destination or it owes nothing; any journalled notes then
      // get the general wording.
      int atCurrent = 0;
      if (current) {
        const auto found = snapshot->journalledByProfile.find(current->profileId);
        if (found != snapshot->journalledByProfile.end()) atCurrent = found->second;
      }
      world.outbox = Consequences::World::OutboxCounts(snapshot->journalled,
                                                       snapshot->neverAttempted, atCurrent);
    }
    world.quickNote =
        QuickNoteRouting::resolve(env, notionEnabled(), defaults_, seams_.fs, seams_.system);
    world.quickNotePlacement = quickNotePlacement();
    world.quickNotePinnedNoteExistsInNewRoot =
        pinnedNoteExists(world.quickNotePlacement, draft.impliedRoot(), seams_.fs);
    // A missing or blank setting leaves currentRoot unset, which suppresses the sentence about the
    // recordings folder moving.
    if (const auto notes = env.find("KLOVI_NOTES_DIR"); notes != env.end()) {
      if (const std::string root = trimmed(notes->second); !root.empty()) {
        world.currentRoot = delivery::resolveDestinationPath(root, seams_.fs, seams_.system);
      }
    }
    world.notesLocalHome = delivery::resolveDestinationPath(
        NotesLocalHome::resolve(seams_.fs, env_.home, env_.configEnvPath, seams_.refusals),
        seams_.fs, seams_.system);
    world.appendNoteAlreadyExists = appendNoteExists(draft, seams_.fs);
    world.pipelineLive = pipelineLive();
    world.currentName = name(current, env_.home);
    world.homeForDisplay = env_.home;
    done(std::move(world));
  });
}

void DestinationsModel::consequences(
    const DestinationDraft& draft,
    std::function<void(std::vector<Consequences::Consequence>, std::string)> done) {
  world(draft, [this, draft, done = std::move(done)](Consequences::World world) {
    auto lines = Consequences::of(currentSummary(), draft, world, seams_.fs, seams_.system);
    done(std::move(lines), world.currentName);
  });
}

// Counts journalled notes owed to profiles that no route uses any more. With {a: 2, b: 1}
// journalled and only a routed, count is 1 and singleProfileId is b. A null answer means the
// outbox couldn't be read; a count of 0 means nothing with a known profile is left behind.
void DestinationsModel::leftBehindOutbox(std::function<void(std::optional<LeftBehind>)> done) {
  internal::requireMainThread("DestinationsModel::leftBehindOutbox");
  readOutbox([this, done = std::move(done)](std::optional<OutboxSnapshot> snapshot) {
    if (!snapshot) return done(std::nullopt);
    std::set<std::string> routed;
    for (const auto& route : routes_) {
      if (route.profileId) routed.insert(*route.profileId);
    }
    LeftBehind left;
    std::vector<std::string> owed;
    for (const auto& [id, count] : snapshot->journalledByProfile) {
      if (routed.contains(id)) continue;
      left.count += count;
      owed.push_back(id);
    }
    // Filled in only when one profile accounts for the whole count; with several, callers get just
    // the total.
    if (left.count > 0 && owed.size() == 1) left.singleProfileId = owed.front();
    done(left);
  });
}

Consequences::QuickNotePlacement DestinationsModel::quickNotePlacement() const {
  const auto file = library::EnvFileReader::parse(
      seams_.fs, env_.configEnvPath,
      library::EnvFileReader::defaultHome(seams_.system.variables(), seams_.system),
      seams_.refusals);
  // A process variable beats the config file, but an empty one is treated as unset and falls
  // through to the file. Empty in both gives nullopt.
  const auto value = [&](const char* key) -> std::optional<std::string> {
    if (const auto found = processEnv_.find(key);
        found != processEnv_.end() && !found->second.empty()) {
      return found->second;
    }
    if (const auto found = file.find(key); found != file.end() && !found->second.empty()) {
      return found->second;
    }
    return std::nullopt;
  };
  return Consequences::QuickNotePlacement::from(value("KLOVI_QUICKNOTE_MODE"),
                                                value("KLOVI_QUICKNOTE_NOTE"));
}

// Both checks come before the flag is set, so a refusal leaves nothing to undo. Testing and then
// setting the flag in separate steps works because this runs on the main thread only. The returned
// guard must live as long as the save, since its destruction lets the next one in.
std::expected<DestinationsModel::CommitGuard, DestinationsModel::Refusal>
DestinationsModel::beginCommit() const {
  internal::requireMainThread("DestinationsModel::beginCommit");
  if (gCommitInFlight) return std::unexpected(Refusal::commitInFlight);
  if (pipelineLive()) return std::unexpected(Refusal::pipelineLive);
  gCommitInFlight = true;
  return CommitGuard();
}

// Picks the most specific name available: the Notes or Notion location label, then the abbreviated
// path, and last the connector's general label.
std::string DestinationsModel::name(const std::optional<MeetingDestinationSummary>& summary,
                                    const std::string& home) {
  if (!summary) return "your current destination";
  if (summary->isAppleNotes()) {
    const auto label = summary->notesLocationLabel();
    return label.empty() ? "Apple Notes" : label;
  }
  if (summary->isNotion()) {
    const auto label = summary->notionLocationLabel();
    return label.empty() ? "Notion" : label;
  }
  if (!summary->path.empty()) return DestinationDraft::abbreviate(summary->path, home);
  return ConnectorLabel::of(summary->connectorId);
}

// A directory with the pinned name doesn't count, since quick notes need a file. No pinned note,
// or no root in the draft, also gives false.
bool DestinationsModel::pinnedNoteExists(const Consequences::QuickNotePlacement& placement,
                                         const std::optional<std::string>& root,
                                         platform::FileSystem& fs) {
  if (placement.kind != Consequences::QuickNotePlacement::Kind::pinnedNote || !root ||
      root->empty()) {
    return false;
  }
  const auto status = fs.stat(*root + "/" + placement.pinnedNote);
  return status && !status->isDirectory();
}

bool DestinationsModel::appendNoteExists(const DestinationDraft& draft, platform::FileSystem& fs) {
  const auto* folder = std::get_if<DestinationDraft::MarkdownFolder>(&draft.choice);
  if (folder == nullptr || folder->mode != DestinationStep::FolderMode::append ||
      folder->folderPath.empty() || folder->appendNoteName.empty()) {
    return false;
  }
  // lstat looks at the entry itself, so a link whose target is missing still counts as an existing
  // note.
  return fs.lstat(folder->folderPath + "/" + folder->appendNoteName).has_value();
}

}  // namespace klovi::app
