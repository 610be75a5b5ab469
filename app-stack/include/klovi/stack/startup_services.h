// What AppStack starts with its stores and keeps until it goes: the
// in-application drain of Apple Notes and Notion deliveries with the
// Notion objects, driver and notifier it stands on, the quick-note store
// with its deliverer and the reconciler the drain's notices go through,
// meeting detection while
// its setting is on, and the workers of the start-up
// repair and the launch tasks.
//
// Threading: built, started and destroyed on the main thread. Destroying it
// stops the drain (after the step running on its queue), asks every worker
// to stop and joins it; the members below are declared in the order that
// makes this safe (what stands on a member is declared after it).
#pragma once

#include <QThreadPool>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "klovi/app/destinations/quick_note_sinks_router.h"
#include "klovi/app/meeting/meeting_detector.h"
#include "klovi/app/meeting/meeting_timers.h"
#include "klovi/app/notes_drain/notes_delivery_service.h"
#include "klovi/app/notes_drain/notes_drain_notifier.h"
#include "klovi/app/notes_drain/notes_shared_target_notice.h"
#include "klovi/app/notes_drain/router_notes_drain_driver.h"
#include "klovi/app/notion/notion_application.h"
#include "klovi/platform/audio_system.h"
#include "klovi/platform/x11/x_front_app.h"
#include "klovi/voice/quick_notes/quick_note_deliverer.h"
#include "klovi/voice/quick_notes/quick_note_drain_reconciler.h"
#include "klovi/voice/quick_notes/quick_note_store.h"
#include "klovi/voice/quick_notes/vault_note_insertion.h"

namespace klovi::app {

struct StartupServices {
  StartupServices() = default;
  StartupServices(const StartupServices&) = delete;
  StartupServices& operator=(const StartupServices&) = delete;
  ~StartupServices() {
    // The drain first: its queue calls the driver, the notifier and the
    // Notion objects until it has ended.
    notesDrain.reset();
    // A reconcile the drain's last notice started stands on the store and
    // the router.
    reconcileLane.waitForDone();
    if (meetingDetector) meetingDetector->stop();
    meetingDetector.reset();
    // Each worker sees its stop token; a sweep's engine is killed.
    workers.clear();
  }

  std::unique_ptr<NotionApplication> notion;
  std::unique_ptr<RouterNotesDrainDriver> drainDriver;
  std::optional<NotesDrainNotifier> drainNotifier;
  std::unique_ptr<UserDefaultsStorage> sharedTargetStore;
  std::optional<NotesSharedTargetNotice> sharedTargetNotice;
  // Where finished quick notes go and how a note the drain lands is marked
  // sent; none without a home folder (the router also none without a Notes
  // automation home). The lane runs the reconciles one at a time, off the
  // drain's queue.
  std::unique_ptr<voice::QuickNoteStore> quickNoteStore;
  std::optional<QuickNoteSinksRouter> quickNoteRouter;
  std::unique_ptr<voice::QuickNoteDeliveryInserter> quickNoteInserter;
  std::unique_ptr<voice::QuickNoteDeliverer> quickNoteDeliverer;
  std::unique_ptr<voice::QuickNoteDrainReconciler> quickNoteReconciler;
  QThreadPool reconcileLane;
  std::unique_ptr<NotesDeliveryService> notesDrain;

  // Made the first time detection is switched on and kept after (the
  // window in front once a display answers).
  std::unique_ptr<platform::AudioSystem> ownAudio;
  std::unique_ptr<platform::x11::FrontApp> frontApp;
  std::unique_ptr<MeetingTimers> meetingTimers;
  std::unique_ptr<MeetingDetector> meetingDetector;

  // The launch tasks' guards: a plug-in sync runs at most once at a time,
  // the model-download sweep once per process.
  std::shared_ptr<std::atomic<bool>> pluginSyncInFlight =
      std::make_shared<std::atomic<bool>>(false);
  bool stagingSweepStarted = false;
  // The run-ledger repair and the launch tasks; joined on destruction.
  std::vector<std::jthread> workers;
};

}  // namespace klovi::app
