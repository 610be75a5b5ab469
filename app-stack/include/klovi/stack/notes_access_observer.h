// app::NotesAccessObserver: Apple Notes access as the outbox shows it, over
// the stack, with no screen. It holds the Apple Notes destination's setup
// model (over the process's Notes helper and folder check), takes every
// observation of the Automation permission to it in the order they were
// made, and keeps three values current from the outbox's rows, the access
// the folder check last observed and the Notion connection: the General tab
// wants attention (access is missing while a note waits for it), some owed
// note waits for Apple Notes setup or access, and why each held note is
// held (by artifact id; the stack's Recordings badge gets the same holds).
// Each change of the access also refreshes the record bar's destination.
//
// Without a stack the three values are false and empty, and no setup model
// is made.
//
// Threading: main thread (the thread of the QCoreApplication); the
// observers it hands out may be called on any thread and publish on it.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "klovi/app/delivery/notes_access_attention.h"
#include "klovi/app/notes/notes_destination_setup.h"
#include "klovi/app/notes/notes_folder_check.h"
#include "klovi/app/notes/notes_helper_executor.h"
#include "klovi/platform/services.h"
#include "klovi/stack/app_stack.h"

namespace klovi::app {

class NotionApplication;
class NotionDestinationSetup;

class NotesAccessObserver : public QObject {
  Q_OBJECT

 public:
  // What the observer stands on; every reference must outlive it.
  struct Seams {
    // None: no installation.
    AppStack* stack;
    platform::Services& sys;
    std::map<std::string, std::string> environment;
    // The process's one folder check, which the drain and the look-ups
    // observe the access through and the setup model remembers into.
    std::shared_ptr<NotesFolderCheck> folderCheck;
    // The process's Notes helper the setup model browses through.
    std::shared_ptr<NotesHelperExecutor> notes;
    // The process's Notion objects and the Notion destination card's model,
    // asked at each observation; none before they are attached.
    std::function<NotionApplication*()> notionObjects = nullptr;
    std::function<NotionDestinationSetup*()> notionSetup = nullptr;
  };

  // Makes the setup model (with a stack); observes nothing yet.
  explicit NotesAccessObserver(Seams seams, QObject* parent = nullptr);
  // Ends the observation, then the setup model goes; its probes and
  // listings on the global pool must have ended (the owner waits for them).
  ~NotesAccessObserver() override;

  // Builds the observation afresh, ending every subscription of an earlier
  // call, and publishes its current values (each of the three signals
  // once). From then on every access observation of the folder check (a
  // look-up's) also goes to the setup model.
  void observe();
  // Ends the observation's subscriptions; the values stay as they were.
  void stopObserving();
  // The Notion connection joins the observation: call once the Notion
  // objects are attached.
  void followNotion();
  // What the drain tells of the permission (any thread), for the setup
  // model. Requires: a stack.
  std::function<void(const NotesAutomationPermission&)> drainPermissionObserver();
  // Access the setup model finds granted wakes the stack's drain at once.
  // Requires: a stack.
  void wakeDrainOnGrantedAccess();

  // The Apple Notes destination's setup model; none without a stack.
  NotesDestinationSetup* setup() const { return setup_.get(); }
  bool generalNeedsAttention() const { return generalNeedsAttention_; }
  bool awaitingNotesAccess() const { return awaitingNotesAccess_; }
  const std::map<std::string, DeliveryHold>& deliveryHolds() const { return deliveryHolds_; }

 Q_SIGNALS:
  // Each update of the observation; a fresh observation's first may repeat
  // the value.
  void generalNeedsAttentionChanged();
  void awaitingNotesAccessChanged();
  void deliveryHoldsChanged();

 private:
  struct Observation;
  void setGeneralNeedsAttention(bool value);
  void setAwaitingNotesAccess(bool value);
  void setDeliveryHolds(std::map<std::string, DeliveryHold> holds);

  Seams seams_;
  std::unique_ptr<NotesDestinationSetup> setup_;
  // What the last observe() built and subscribed.
  std::shared_ptr<Observation> observation_;
  bool generalNeedsAttention_ = false;
  bool awaitingNotesAccess_ = false;
  std::map<std::string, DeliveryHold> deliveryHolds_;
};

}  // namespace klovi::app
