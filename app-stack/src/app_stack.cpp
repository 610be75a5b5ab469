// AppStack: the stores over one installation, the services that stand on
// them (the outbox counter, the record bar, the Recordings badge, the
// import queue), the walkthrough's parts, and the stack's way down.
#include "klovi/stack/app_stack.h"

#include <unistd.h>

#include <chrono>
#include <utility>

#include "klovi/app/imports/import_process_runner.h"
#include "klovi/library/pipeline_inflight_reader.h"
#include "stack_support.h"

namespace klovi::app {
namespace {

using internal::stackNote;

double secondsSince1970(platform::Clock& clock) {
  return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
}

}  // namespace

AppStack::AppStack(AppEnvironment environment, const Seams& seams, const Process& process)
    : env(std::move(environment)), seams_(seams), process_(process) {
  platform::Services& sys = seams_.sys;
  history = std::make_unique<HistoryStore>(env, sys.fs, sys.env, sys.clock, process_.keptRegistry);
  historyActions = std::make_unique<HistoryActions>(env, sys, seams_.refusals);
  templates = std::make_unique<TemplatesModel>(env, seams_.environment, sys, seams_.refusals);
  destinations = std::make_unique<DestinationsModel>(
      env, seams_.environment,
      DestinationsModel::Seams{sys.fs, sys.env, sys.clock, seams_.zone, seams_.refusals},
      DestinationsModel::OutboxReader{}, &process_.defaults);
  outbox = OutboxStore::live(env, sys.fs, sys.env, sys.clock, seams_.refusals, process_.defaults);
}

AppStack::~AppStack() { stop(); }

void AppStack::stop() {
  stopServices();
  // The runtimes that enrolled hotkeys with the suspension have ended.
  voice_ = std::make_unique<VoiceServices>();
  // The notice stands on the counter; the queue and the record bar stop
  // their work before the stores they read go.
  outboxNotice_.reset();
  outbox.reset();
  destinations.reset();
  templates.reset();
  outboxCount.reset();
  importQueue.reset();
  recordingsActivity.reset();
  recordBar.reset();
  history.reset();
}

void AppStack::startOutboxCount() {
  if (outboxCount) return;
  platform::Services& sys = seams_.sys;
  outboxCount = OutboxCountModel::live(env, sys.fs, sys.env, sys.clock, seams_.refusals);
  // "Note not delivered" once a note has been owed for 30 s.
  outboxNotice_ = std::make_unique<OutboxStuckNotice>(
      *outboxCount, OutboxStuckNoticeParams::application(env, sys.fs, sys.env, sys.clock,
                                                         seams_.refusals, process_.defaults));
  outboxCount->start();
  stackNote("start-up: outbox counter");
}

void AppStack::startRecordBar() {
  if (recordBar) return;
  platform::Services& sys = seams_.sys;
  recordBar = std::make_unique<RecordBarModel>(
      env, RecordBarModel::Seams{sys.fs, sys.env, sys.clock, seams_.zone, seams_.refusals},
      RecordBarCollaborators{.notesFolderCheck = process_.notesFolderCheck,
                             .defaults = &process_.defaults});
  stackNote("start-up: record bar");
}

void AppStack::startRecordingsActivity(RecordingsActivityModel::FreshStore store) {
  if (recordingsActivity) return;
  platform::Services& sys = seams_.sys;
  recordingsActivity = std::make_unique<RecordingsActivityModel>(
      env.stateDir, sys.fs, sys.random, process_.defaults, RecordingsActivityModel::kWatermarkKey,
      [&clock = sys.clock] { return secondsSince1970(clock); },
      library::PipelineInflightReader::processAlive, nullptr, store);
  stackNote("start-up: recordings badge");
}

void AppStack::startImportQueue() {
  if (importQueue) return;
  ImportJobRunner* runner = seams_.importRunner;
  if (runner == nullptr) {
    ownImportRunner = std::make_unique<ImportProcessRunner>(env, seams_.sys, seams_.refusals);
    runner = ownImportRunner.get();
  }
  importQueue = std::make_unique<ImportQueue>(seams_.sys.fs, seams_.sys.random, seams_.sys.clock,
                                              env.stateDir, *runner,
                                              ImportQueue::Options{.ownPid = ::getpid()});
  stackNote("start-up: import queue");
}

void AppStack::activateStores(bool active) {
  if (active) {
    history->activate();
    outbox->activate();
  } else {
    history->deactivate();
    outbox->deactivate();
  }
}

void AppStack::stopServices() {
  // The controller delivers through the start-up services' deliverer and
  // the ducker lowers sound through their sound server: both go first.
  stopVoiceCapture();
  if (voice_->duckerRecovery.joinable()) voice_->duckerRecovery.join();
  outputDucker.reset();
  voice_->wakeCenter.reset();
  voice_->wakeWatcher.reset();
  voice_->engines.reset();
  services.reset();
}

void AppStack::makeWalkthrough() {
  walkthrough = std::make_shared<Walkthrough>(
      env, Walkthrough::Seams{.sys = seams_.sys,
                              .processes = *seams_.processes,
                              .refusals = seams_.refusals,
                              .defaults = process_.defaults,
                              .executablePath = seams_.executablePath,
                              .environment = seams_.environment,
                              .showInFileManager = seams_.showInFileManager});
}

}  // namespace klovi::app
