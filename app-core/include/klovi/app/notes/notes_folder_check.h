// app::NotesFolderCheck: the application's one memory of two Apple Notes
// facts: per Apple Notes profile, whether its configured folder (or
// account) was last found missing, and the current access issue derived
// from observations of the automation permission. Answers arrive out of
// order (look-ups made here, delivery attempts that take a ticket before
// and settle after, the setup's observations); tickets and ordinals keep
// the newest in each case, so a slow, stale answer never overwrites a
// newer one. Nothing is persisted.
//
// NotesFolderLookup is what a look-up needs: the permission gate and a way
// to get an Apple Notes automation.
//
// Threading: an object of the main thread (the QCoreApplication's) for its
// signal and subscriptions; every other call may come from any thread.
// The state is guarded by one lock, never held while Notes is asked or a
// callback runs. lookUp() blocks and must not run on the main thread.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "klovi/app/notes/notes_access_issue.h"
#include "klovi/app/notes/notes_automation_gate.h"
#include "klovi/app/notes/notes_setup_routing.h"
#include "klovi/delivery/core/destination_profile.h"
#include "klovi/delivery/notes/notes_automation.h"

namespace klovi::app {

struct NotesFolderLookup {
  NotesAutomationGate gate;
  // A fresh automation for each look-up.
  std::function<std::shared_ptr<delivery::NotesAutomation>()> transport;
};

class NotesFolderCheck : public QObject {
  Q_OBJECT

 public:
  using ProfileReader = std::function<std::optional<delivery::DestinationProfile>()>;
  using AccessObserver = std::function<void(const NotesAutomationPermission&, uint64_t)>;
  using AccessReceiver = std::function<void(std::optional<NotesAccessIssue>)>;

  static constexpr size_t kMaxTickets = 64;
  static constexpr size_t kMaxMissing = 16;

  explicit NotesFolderCheck(QObject* parent = nullptr);

  // Whether the profile was last found missing; for a profile, false
  // unless it is an Apple Notes one.
  bool knownMissing(const std::string& profileId);
  bool knownMissing(const delivery::DestinationProfile& profile);

  // A new ticket for an attempt on the profile; none unless Apple Notes.
  std::optional<uint64_t> ticket(const delivery::DestinationProfile& profile);
  // The outcome of the attempt that took `ticket`: `gone` when the folder
  // or account does not exist. Ignored unless the ticket is the newest.
  void settle(const std::string& profileId, bool gone, uint64_t ticket);
  // Drops what is known of the profile and makes its tickets stale.
  void forget(const std::string& profileId);

  // Probes the permission (only while Notes runs) and, when granted,
  // resolves the profile's account and folder in Notes and records the
  // outcome. Only the two not-found answers mark the profile missing; a
  // time-out or helper trouble records nothing. Blocks.
  void lookUp(const std::string& profileId, const NotesFolderLookup& with,
              const ProfileReader& reading);

  // Records a permission observation; without a ticket it takes the next
  // ordinal of accessClock(). An older ordinal than the last accepted one
  // is ignored; unknown moves the ordinal without changing the issue.
  void observeAccess(const NotesAutomationPermission& permission,
                     std::optional<uint64_t> ticket = std::nullopt);
  std::optional<NotesAccessIssue> accessIssue();

  // Calls `receiver` at once with the current issue (on this thread), then
  // on the main thread with every change (consecutive repeats dropped),
  // until `context` is destroyed. Call on the main thread.
  void subscribeAccess(QObject* context, AccessReceiver receiver);

  // Told of every observation a look-up makes, on the look-up's thread.
  AccessObserver onAccessObserved();
  void setOnAccessObserved(AccessObserver observer);

  // The clock every source of permission observations draws from.
  PermissionObservationClock& accessClock() { return accessClock_; }

 signals:
  // The published issue changed (main thread).
  void accessIssueChanged();

 private:
  uint64_t issueTicket(const std::string& profileId);  // under mu_
  void publish();                                      // main thread

  std::mutex mu_;
  std::map<std::string, uint64_t> newest_;
  std::map<std::string, uint64_t> missing_;
  uint64_t count_ = 0;
  std::optional<NotesAccessIssue> access_;
  uint64_t accessTicket_ = 0;
  AccessObserver accessObserver_;
  PermissionObservationClock accessClock_;
  std::optional<NotesAccessIssue> published_;  // main thread
};

}  // namespace klovi::app
