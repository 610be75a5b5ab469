/*
 * Remembers which profiles point at an Apple Notes folder or account that is gone, and tracks
 * whether automation access is granted. A lookup records the permission first, then takes a
 * ticket, reads the profile and resolves the account before the folder. Its verdict counts only
 * while that ticket is the profile's newest. Permission observations are ordered by a separate
 * clock. The mutex mu_ guards the maps and access state but is not held during automation calls.
 */
#include "klovi/app/notes/notes_folder_check.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <string_view>

#include "env/main_thread.h"
#include "notes/notes_profile_config.h"

namespace klovi::app {
namespace {

bool onMainThread() {
  auto* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

// Whether the automation's failure says the account or folder is gone
// (rather than Notes being slow, unreachable or ambiguous).
bool saysNotFound(std::string_view message) {
  // The prefix is cut through the first colon and space, so "profile work: no Apple Notes folder
  // called" is compared from "no Apple" onwards.
  if (message.starts_with("profile ")) {
    const size_t colon = message.find(": ");
    if (colon != std::string_view::npos) message.remove_prefix(colon + 2);
  }
  return message.starts_with("no Apple Notes folder called \"") ||
         message.starts_with("no Apple Notes account called \"");
}

// Values in both maps come from count_, so the smallest marks the entry written longest ago. An
// empty map stays untouched.
template <typename Map>
void evictSmallest(Map& map) {
  auto smallest = std::min_element(
      map.begin(), map.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  if (smallest != map.end()) map.erase(smallest);
}

}  // namespace

NotesFolderCheck::NotesFolderCheck(QObject* parent) : QObject(parent) {}

bool NotesFolderCheck::knownMissing(const std::string& profileId) {
  std::lock_guard lock(mu_);
  return missing_.contains(profileId);
}

bool NotesFolderCheck::knownMissing(const delivery::DestinationProfile& profile) {
  if (profile.connector != delivery::ConnectorType::appleNotes) return false;
  return knownMissing(profile.profileId);
}

// Callers must hold mu_, since nothing is locked here. Each new number makes the profile's earlier
// tickets stale in settle.
uint64_t NotesFolderCheck::issueTicket(const std::string& profileId) {
  ++count_;
  // Overwriting a known profile does not grow the map, so only a new one at the limit evicts. The
  // evicted profile's running lookup can no longer settle.
  if (!newest_.contains(profileId) && newest_.size() > kMaxTickets - 1) evictSmallest(newest_);
  newest_[profileId] = count_;
  return count_;
}

std::optional<uint64_t> NotesFolderCheck::ticket(const delivery::DestinationProfile& profile) {
  if (profile.connector != delivery::ConnectorType::appleNotes) return std::nullopt;
  std::lock_guard lock(mu_);
  return issueTicket(profile.profileId);
}

void NotesFolderCheck::settle(const std::string& profileId, bool gone, uint64_t ticket) {
  std::lock_guard lock(mu_);
  const auto found = newest_.find(profileId);
  // A later ticket, a forget or an eviction voids the result: a lookup holding 4 changes nothing
  // once the newest is 6.
  if (found == newest_.end() || found->second != ticket) return;
  if (!gone) {
    missing_.erase(profileId);
    return;
  }
  if (!missing_.contains(profileId) && missing_.size() > kMaxMissing - 1) evictSmallest(missing_);
  ++count_;
  missing_[profileId] = count_;
}

void NotesFolderCheck::forget(const std::string& profileId) {
  std::lock_guard lock(mu_);
  // The new ticket stops a lookup already in flight from marking the profile missing again after
  // the erase.
  issueTicket(profileId);
  missing_.erase(profileId);
}

void NotesFolderCheck::lookUp(const std::string& profileId, const NotesFolderLookup& with,
                              const ProfileReader& reading) {
  const auto permission = with.gate.checkIfRunning();
  const uint64_t ordinal = accessClock_.tick();
  // Notes is not running: nothing was observed, and it is not started.
  if (!permission) return;
  observeAccess(*permission, ordinal);
  if (auto observer = onAccessObserved()) observer(*permission, ordinal);
  if (permission->kind != NotesAutomationPermission::Kind::granted) return;

  uint64_t ticket = 0;
  {
    std::lock_guard lock(mu_);
    // Taken before the profile is read, so a forget during the read or the automation calls
    // outdates this lookup's result.
    ticket = issueTicket(profileId);
  }
  const auto profile = reading ? reading() : std::nullopt;
  if (!profile || profile->profileId != profileId ||
      profile->connector != delivery::ConnectorType::appleNotes) {
    return;
  }
  auto automation = with.transport ? with.transport() : nullptr;
  if (!automation) return;
  std::string failure;
  auto account = automation->resolveAccount(internal::profileConfigText(*profile, "account_id"),
                                            internal::profileConfigText(*profile, "account_name"));
  if (account) {
    auto folder =
        automation->resolveFolder(*account, internal::profileConfigText(*profile, "folder_id"),
                                  internal::profileConfigText(*profile, "folder_name"));
    if (folder) {
      settle(profileId, false, ticket);
      return;
    }
    failure = folder.error().message;
  } else {
    failure = account.error().message;
  }
  // Any other failure proves nothing about the folder, so the earlier verdict stands.
  if (saysNotFound(failure)) settle(profileId, true, ticket);
}

void NotesFolderCheck::observeAccess(const NotesAutomationPermission& permission,
                                     std::optional<uint64_t> ticket) {
  const uint64_t ordinal = ticket ? *ticket : accessClock_.tick();
  {
    std::lock_guard lock(mu_);
    // Threads may deliver observations out of order; one older than the last applied must not
    // overwrite the newer state.
    if (ordinal < accessTicket_) return;
    switch (permission.kind) {
      case NotesAutomationPermission::Kind::granted:
        access_ = std::nullopt;
        break;
      case NotesAutomationPermission::Kind::notYetRequested:
        access_ = NotesAccessIssue::neverAsked;
        break;
      case NotesAutomationPermission::Kind::denied:
        access_ = NotesAccessIssue::turnedOff;
        break;
      case NotesAutomationPermission::Kind::unknown:
        break;  // Notes could not be asked: the issue stands as it was
    }
    // Advanced for an unknown answer too, which therefore still shuts out older observations.
    accessTicket_ = ordinal;
  }
  if (onMainThread()) {
    publish();
  } else {
    QMetaObject::invokeMethod(
        this, [this] { publish(); }, Qt::QueuedConnection);
  }
}

std::optional<NotesAccessIssue> NotesFolderCheck::accessIssue() {
  std::lock_guard lock(mu_);
  return access_;
}

void NotesFolderCheck::publish() {
  const auto current = accessIssue();
  if (current == published_) return;
  published_ = current;
  emit accessIssueChanged();
}

void NotesFolderCheck::subscribeAccess(QObject* context, AccessReceiver receiver) {
  internal::requireMainThread("NotesFolderCheck::subscribeAccess");
  // Shared so that the value survives between signals. It keeps the receiver from hearing the same
  // state twice, such as when a signal pending at subscription reports what was just delivered.
  auto last = std::make_shared<std::optional<NotesAccessIssue>>(accessIssue());
  receiver(*last);
  connect(this, &NotesFolderCheck::accessIssueChanged, context,
          [this, last, receiver = std::move(receiver)] {
            const auto current = accessIssue();
            if (current == *last) return;
            *last = current;
            receiver(current);
          });
}

NotesFolderCheck::AccessObserver NotesFolderCheck::onAccessObserved() {
  std::lock_guard lock(mu_);
  return accessObserver_;
}

void NotesFolderCheck::setOnAccessObserved(AccessObserver observer) {
  std::lock_guard lock(mu_);
  accessObserver_ = std::move(observer);
}

}  // namespace klovi::app
