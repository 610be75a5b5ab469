// AppModel's Apple Notes access observation: the stack's observer with the
// Apple Notes setup model, over the process's folder check, Notes helper
// and Notion objects, its signals followed by the model's; and the re-read
// of the settings file whenever the template files are read again.
#include <utility>

#include "klovi/app/settings/settings_model.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/stack/notes_access_observer.h"

namespace klovi::gui::app {

namespace core = klovi::app;

void AppModel::makeNotesAccess() {
  notesAccess_ = std::make_unique<core::NotesAccessObserver>(
      core::NotesAccessObserver::Seams{.stack = stack_ ? &*stack_ : nullptr,
                                       .sys = seams_.sys,
                                       .environment = seams_.environment,
                                       .folderCheck = notesFolderCheck_,
                                       .notes = notesExecutor_,
                                       .notionObjects = [this] { return notionObjects(); },
                                       .notionSetup = [this] { return notionSetup(); }});
  connect(notesAccess_.get(), &core::NotesAccessObserver::generalNeedsAttentionChanged, this,
          &AppModel::generalNeedsAttentionChanged);
  connect(notesAccess_.get(), &core::NotesAccessObserver::awaitingNotesAccessChanged, this,
          &AppModel::awaitingNotesAccessChanged);
  connect(notesAccess_.get(), &core::NotesAccessObserver::deliveryHoldsChanged, this,
          &AppModel::deliveryHoldsChanged);
}

void AppModel::observeNotesAccess() { notesAccess_->observe(); }

void AppModel::followNotionForNotesAccess() { notesAccess_->followNotion(); }

std::function<void(const core::NotesAutomationPermission&)> AppModel::drainPermissionObserver() {
  return notesAccess_->drainPermissionObserver();
}

void AppModel::wakeDrainOnGrantedAccess() { notesAccess_->wakeDrainOnGrantedAccess(); }

void AppModel::followTemplateReloads() {
  // The template model's own first read happened when it was built: only
  // later reads count.
  meetingDetectSubscription_ =
      connect(stack_->templates.get(), &core::TemplatesModel::reloaded, this, [this] {
        if (!stack_) return;
        applyMeetingDetect(core::SettingsModel(seams_.sys, seams_.refusals)
                               .load(stack_->env.configEnvPath)
                               .meetingDetectEnabled);
      });
}

}  // namespace klovi::gui::app
