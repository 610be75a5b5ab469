/*
 * Builds the bundles of references and callbacks that the recordings screens take from the
 * application model. The row host and the log seams hand out callbacks that go back to the model
 * at each call, so links, file display and kept-audio imports use its current state; they hold the
 * model by reference, and it must outlive whatever receives them. The outbox model is instead
 * assembled here from the current stack and returned to the caller as its owner, still tied to the
 * stack's outbox store.
 */
#include "klovi/gui/app/recordings_parts.h"

#include <QFileInfo>
#include <QString>
#include <QUrl>

#include "klovi/app/delivery/delivery_client.h"
#include "klovi/app/delivery/delivery_reroute.h"
#include "klovi/app/delivery/outbox_store.h"
#include "klovi/app/history/history_actions.h"
#include "klovi/app/history/kept_quick_note_audio.h"
#include "klovi/app/notes_drain/notion_drain_access.h"

namespace klovi::gui::app {
namespace {

namespace core = klovi::app;

// Shows `path` in the file manager the model was given, else opens the
// folder holding it with the desktop's opener.
void reveal(AppModel& model, const std::string& path) {
  if (const auto& show = model.showInFileManager()) {
    show(path);
    return;
  }
  // The opener gets the folder, not the file: for /a/b/memo.m4a it is handed /a/b. Its result is
  // dropped, and with neither callback set the call does nothing.
  if (const auto& open = model.linkOpener()) {
    (void)open(QFileInfo(QString::fromStdString(path)).absolutePath().toStdString());
  }
}

}  // namespace

history::RecordingsHistoryModel::Shared historyShared(AppModel& model) {
  // The braces fill the members by position, so the values must stay in the order the struct
  // declares them; processes is set by name afterwards.
  history::RecordingsHistoryModel::Shared shared{
      model.services(),      model.refusals(),
      model.defaults(),      model.resummarizeGuard(),
      model.splitRegistry(), core::KeptQuickNoteAudio::captureRoot(model.services().env)};
  shared.processes = &model.processes();
  return shared;
}

history::HistoryRowHost recordingsRowHost(AppModel& model, kit::UiClock& clock) {
  // The stack may be absent, and templates is then null. The pointer is taken once, when the host
  // is built, and is not looked up again.
  const auto& stack = model.stack();
  return history::HistoryRowHost{
      .openUrl =
          [&model](const QUrl& url) {
            // An unset opener answers false, so the caller sees a link that did not open. The full
            // encoding keeps a space as %20 in the string passed on.
            const auto& open = model.linkOpener();
            return open && open(url.toString(QUrl::FullyEncoded).toStdString());
          },
      .showInFileManager = [&model](const std::string& path) { reveal(model, path); },
      .importKept = [&model](const std::string& path) { return model.importKeptRecording(path); },
      .isImportingKept =
          [&model](const std::string& path) { return model.isImportingKeptAudio(path); },
      .share = nullptr,
      .openFile =
          [&model](const std::string& url) {
            const auto& open = model.linkOpener();
            return open ? open(url) : false;
          },
      .clipboard = &model.clipboard(),
      .clock = &clock,
      .templates = stack ? stack->templates.get() : nullptr,
  };
}

history::TranscribeLogSeams logSeams(AppModel& model, kit::UiClock& clock) {
  return history::TranscribeLogSeams{
      .fs = &model.services().fs,
      .clock = &clock,
      .clipboard = &model.clipboard(),
      .open =
          [&model](const std::string& url) {
            const auto& open = model.linkOpener();
            return open ? open(url) : false;
          },
      .reveal = [&model](const std::string& path) { reveal(model, path); },
  };
}

std::unique_ptr<core::OutboxModel> makeOutboxModel(AppModel& model, RecordingsCallbacks callbacks) {
  // Requires a model that has a stack; unlike recordingsRowHost, nothing here covers its absence.
  const auto& stack = *model.stack();
  platform::Services& sys = model.services();
  auto client =
      std::make_shared<core::DeliveryClient>(stack.env.cliBin(), sys.fs, sys.env, sys.clock);
  // Reroutes to Notion reach it through the drain's own access (the live
  // connection of the user defaults' workspace).
  auto reroute = std::make_shared<core::DeliveryReroute>(
      stack.env, sys.env.variables(), sys, model.refusals(),
      core::NotionDrainAccess::live(sys.fs, core::UserDefaults::defaultPath(stack.env.home),
                                    sys.clock));
  // The reroute callback captures the shared pointer by value, which keeps the reroute object
  // alive after this function returns.
  core::OutboxModel::Collaborators with{
      .actions = std::make_shared<core::HistoryActions>(stack.env, sys, model.refusals(), client),
      .notesRetry = std::move(callbacks.notesRetry),
      .notionReconnect = std::move(callbacks.reconnectNotion),
      .openNotesAccess = std::move(callbacks.openNotesAccess),
      .reroute = [reroute](const std::string& artifact, const std::string& receipt,
                           const std::string& from, const std::string& to) {
        return reroute->reroute(artifact, receipt, from, to);
      }};
  // The application's one outbox store, which reads while the walkthrough
  // is completed (as it is whenever the tab shows).
  return std::make_unique<core::OutboxModel>(stack.env, *stack.outbox, sys.fs, std::move(with));
}

}  // namespace klovi::gui::app
