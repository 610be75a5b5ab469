// app::AppStack: the application's stack of services over one
// installation, put together as klovi-app runs it: the recordings history
// (its live store and its actions), the templates, the outbox's store and
// counter, the record bar, the Recordings badge and the import queue. It
// stands on the floors below it and holds no screen: a headless program or
// test starts the same stack the application shows.
//
// Building a stack reads nothing and starts nothing; each start below
// starts one service, and the stores read and watch the state folder only
// once activated (the application activates them when the walkthrough is
// completed). Destroying the stack stops the queue, the counter, the badge
// and the record bar before the stores they read (the members' order).
//
// Threading: built, started and destroyed on the main thread (the thread of
// the QCoreApplication), which its services publish on.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "klovi/app/delivery/outbox_count_model.h"
#include "klovi/app/delivery/outbox_store.h"
#include "klovi/app/delivery/outbox_stuck_notice.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/history/history_actions.h"
#include "klovi/app/history/history_store.h"
#include "klovi/app/history/kept_quick_note_audio.h"
#include "klovi/app/imports/import_job.h"
#include "klovi/app/imports/import_queue.h"
#include "klovi/app/notes/notes_folder_check.h"
#include "klovi/app/recording/record_bar_model.h"
#include "klovi/app/recording/recordings_activity_model.h"
#include "klovi/app/templates/templates_model.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/services.h"
#include "klovi/platform/time_zone.h"

namespace klovi::app {

struct AppStack {
  // What the stack stands on. Every reference must outlive the stack.
  struct Seams {
    platform::Services& sys;
    library::RefusalLog& refusals;
    platform::TimeZone zone;
    // The process environment, as the application's children get it.
    std::map<std::string, std::string> environment;
    // Runs the import jobs; none: the bundle's import scripts.
    ImportJobRunner* importRunner = nullptr;
  };

  // What the process keeps across stacks: its user defaults, the registry
  // of kept quick-note recordings and the one Apple Notes folder check
  // (what the drain finds of a folder is what the record bar shows). The
  // references must outlive the stack.
  struct Process {
    UserDefaults& defaults;
    KeptQuickNoteAudio::Registry& keptRegistry;
    std::shared_ptr<NotesFolderCheck> notesFolderCheck;
  };

  // The stores over `env`: the history with its actions, the templates and
  // the outbox; none of them reads yet, and nothing else is built.
  AppStack(AppEnvironment env, const Seams& seams, const Process& process);
  AppStack(AppStack&&) = default;
  AppStack(const AppStack&) = delete;
  AppStack& operator=(const AppStack&) = delete;
  AppStack& operator=(AppStack&&) = delete;
  ~AppStack();

  // Each builds and starts one service, once; each start is one
  // "[app] start-up: ..." line on standard error.
  //
  // The outbox counter (the delivery program's listing) with its
  // "Note not delivered" notice once a note has been owed for 30 s.
  void startOutboxCount();
  void startRecordBar();
  void startRecordingsActivity();
  // Over the seams' runner, else the bundle's import scripts.
  void startImportQueue();
  // The library and the outbox read and watch the state folder while
  // active; deactivated they stop.
  void activateStores(bool active);
  // Stops and drops every service and store, in the destructor's order;
  // the members are empty afterwards.
  void stop();

  AppEnvironment env;
  std::unique_ptr<HistoryStore> history = nullptr;
  std::unique_ptr<HistoryActions> historyActions = nullptr;
  std::unique_ptr<RecordBarModel> recordBar = nullptr;
  // The Recordings badge: runs in flight, finishing and delivering, and
  // outcomes not seen yet; it watches only while a rail observes it.
  std::unique_ptr<RecordingsActivityModel> recordingsActivity = nullptr;
  std::unique_ptr<ImportJobRunner> ownImportRunner = nullptr;
  std::unique_ptr<ImportQueue> importQueue = nullptr;
  // Counts the notes still owed delivery (the delivery program's listing),
  // from its start on.
  std::unique_ptr<OutboxCountModel> outboxCount = nullptr;
  // The notes still owed delivery, row by row: the one store every
  // screen and the Apple Notes access observation read.
  std::unique_ptr<OutboxStore> outbox = nullptr;
  // The user's note templates and template hotkeys.
  std::unique_ptr<TemplatesModel> templates = nullptr;

 private:
  Seams seams_;
  Process process_;
  // Built with the counter and standing on it.
  std::unique_ptr<OutboxStuckNotice> outboxNotice_;
};

}  // namespace klovi::app
