#include "klovi/app/assembly/app_stack.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "klovi/app/imports/import_process_runner.h"
#include "klovi/library/pipeline_inflight_reader.h"

namespace klovi::app {
namespace {

void note(const std::string& line) {
  const std::string text = "[app] " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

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
  outbox = OutboxStore::live(env, sys.fs, sys.env, sys.clock, seams_.refusals, process_.defaults);
}

AppStack::~AppStack() { stop(); }

void AppStack::stop() {
  // The notice stands on the counter; the queue and the record bar stop
  // their work before the stores they read go.
  outboxNotice_.reset();
  outbox.reset();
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
  note("start-up: outbox counter");
}

void AppStack::startRecordBar() {
  if (recordBar) return;
  platform::Services& sys = seams_.sys;
  recordBar = std::make_unique<RecordBarModel>(
      env, RecordBarModel::Seams{sys.fs, sys.env, sys.clock, seams_.zone, seams_.refusals},
      RecordBarCollaborators{.notesFolderCheck = process_.notesFolderCheck,
                             .defaults = &process_.defaults});
  note("start-up: record bar");
}

void AppStack::startRecordingsActivity() {
  if (recordingsActivity) return;
  platform::Services& sys = seams_.sys;
  recordingsActivity = std::make_unique<RecordingsActivityModel>(
      env.stateDir, sys.fs, sys.random, process_.defaults, RecordingsActivityModel::kWatermarkKey,
      [&clock = sys.clock] { return secondsSince1970(clock); },
      library::PipelineInflightReader::processAlive);
  note("start-up: recordings badge");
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
  note("start-up: import queue");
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

}  // namespace klovi::app
