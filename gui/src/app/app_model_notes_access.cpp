// AppModel's Apple Notes access observation: the attention flags and the
// delivery holds the screens and the Recordings badge show, kept current
// from the outbox's rows, the folder check's access issue and the Notion
// connection; the Apple Notes setup model the observations of access go to;
// and the re-read of the settings file whenever the template files are read
// again.
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "klovi/app/delivery/notes_access_attention.h"
#include "klovi/app/notes/notes_automation_gate.h"
#include "klovi/app/notes/notes_destination_setup.h"
#include "klovi/app/notes/notes_folder_check.h"
#include "klovi/app/notes_drain/notes_delivery_service.h"
#include "klovi/app/notes_drain/router_notes_drain_driver.h"
#include "klovi/app/notion/notion_application.h"
#include "klovi/app/notion/notion_destination_setup.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/platform/notes_store.h"

namespace klovi::gui::app {
namespace {

namespace core = klovi::app;

std::vector<core::OutboxRow> rowsOf(const core::OutboxStore& outbox) {
  return outbox.snapshot() ? outbox.snapshot()->rows : std::vector<core::OutboxRow>{};
}

}  // namespace

// Destroying it ends every subscription it made: each connection has
// `context` (or the attention model) as its receiver.
struct AppModel::NotesAccess {
  QObject context;
  // Answers only the Notion readiness of the holds; rebuilt when the Notion
  // objects arrive after the observation began.
  std::unique_ptr<core::RouterNotesDrainDriver> readiness;
  std::optional<core::NotionDestinationSetup::Stage> notionStage;
  // Declared last: it asks `readiness` until it is gone.
  std::unique_ptr<core::NotesAccessAttentionModel> attention;
};

void AppModel::makeNotesSetup() {
  platform::Services& sys = seams_.sys;
  notesSetup_ = std::make_unique<core::NotesDestinationSetup>(
      core::NotesAutomationGate(core::NotesAutomationGate::live(
          platform::NotesStore::defaultPath(sys.env), sys.clock, sys.fs)),
      [executor = notesExecutor_] { return core::appleEventsBrowsing(executor); },
      std::chrono::milliseconds(60), notesFolderCheck_.get(),
      [&clock = sys.clock] { return clock.now(); });
}

void AppModel::observeNotesAccess() {
  notesAccess_.reset();
  // Look-ups observe the permission on their own threads; the setup model
  // takes each on this one, in the order of the ordinals drawn.
  QPointer<AppModel> self(this);
  notesFolderCheck_->setOnAccessObserved(
      [self](const core::NotesAutomationPermission& permission, uint64_t ordinal) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, permission, ordinal] {
              if (self && self->notesSetup_)
                self->notesSetup_->observePermission(permission, ordinal);
            },
            Qt::QueuedConnection);
      });
  if (!stack_) {
    setGeneralNeedsAttention(false);
    setAwaitingNotesAccess(false);
    setDeliveryHolds({});
    return;
  }

  notesAccess_ = std::make_shared<NotesAccess>();
  NotesAccess& made = *notesAccess_;
  followNotionForNotesAccess();
  made.attention = std::make_unique<core::NotesAccessAttentionModel>(
      [&made](const core::OutboxRow& row) -> std::optional<core::NotesDrainReadiness> {
        if (!row.profileId) return std::nullopt;
        return made.readiness->notionConnectionReadiness(*row.profileId);
      });
  core::NotesAccessAttentionModel& attention = *made.attention;
  core::OutboxStore& outbox = *stack_->outbox;
  attention.setRows(rowsOf(outbox));
  connect(&outbox, &core::OutboxStore::changed, &made.context,
          [&attention, &outbox] { attention.setRows(rowsOf(outbox)); });
  attention.followAccess(*notesFolderCheck_);

  connect(&attention, &core::NotesAccessAttentionModel::generalNeedsAttentionChanged, &made.context,
          [this, &attention] { setGeneralNeedsAttention(attention.generalNeedsAttention()); });
  connect(&attention, &core::NotesAccessAttentionModel::awaitingNotesAccessChanged, &made.context,
          [this, &attention] { setAwaitingNotesAccess(attention.awaitingNotesAccess()); });
  connect(&attention, &core::NotesAccessAttentionModel::holdsChanged, &made.context,
          [this, &attention] { setDeliveryHolds(attention.holds()); });
  // Each subscription starts with the value current now.
  setGeneralNeedsAttention(attention.generalNeedsAttention());
  setAwaitingNotesAccess(attention.awaitingNotesAccess());
  setDeliveryHolds(attention.holds());

  // The meeting destination the record bar shows follows the access.
  connect(notesFolderCheck_.get(), &core::NotesFolderCheck::accessIssueChanged, &made.context,
          [this] {
            if (stack_ && stack_->recordBar) stack_->recordBar->refreshDestination();
          });
}

void AppModel::followNotionForNotesAccess() {
  if (!notesAccess_ || !stack_) return;
  NotesAccess& made = *notesAccess_;
  // Without the Notion objects no workspace is connected: every enabled
  // Notion row reads as having lost its connection until they are there.
  made.readiness = std::make_unique<core::RouterNotesDrainDriver>(
      stack_->env.stateDir, nullptr, seams_.environment, seams_.sys, nullptr,
      notionObjects() ? &notionObjects()->services() : nullptr);
  core::NotionDestinationSetup* notion = notionSetup();
  if (!notion) return;
  made.notionStage = notion->stage();
  connect(notion, &core::NotionDestinationSetup::changed, &made.context, [&made, notion] {
    if (made.notionStage == notion->stage()) return;
    made.notionStage = notion->stage();
    if (made.attention) made.attention->notionConnectionChanged();
  });
  // The readiness answers may differ now that connections can be read.
  if (made.attention) made.attention->notionConnectionChanged();
}

std::function<void(const core::NotesAutomationPermission&)> AppModel::drainPermissionObserver() {
  QPointer<AppModel> self(this);
  core::PermissionObservationClock* clock = &notesSetup_->observationClock();
  return [self, clock](const core::NotesAutomationPermission& permission) {
    // The ordinal is drawn here, before the hop, so that an observation
    // overtaken on the way is recognised as the older one.
    const uint64_t ordinal = clock->tick();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, permission, ordinal] {
          if (self && self->notesSetup_) self->notesSetup_->observePermission(permission, ordinal);
        },
        Qt::QueuedConnection);
  };
}

void AppModel::wakeDrainOnGrantedAccess() {
  // Access granted in the setup wakes the chains waiting for it at once.
  notesSetup_->onGranted = [this] {
    if (auto* drain = notesDrain()) drain->permissionGranted();
  };
}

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

void AppModel::setGeneralNeedsAttention(bool value) {
  generalNeedsAttention_ = value;
  emit generalNeedsAttentionChanged();
}

void AppModel::setAwaitingNotesAccess(bool value) {
  awaitingNotesAccess_ = value;
  emit awaitingNotesAccessChanged();
}

void AppModel::setDeliveryHolds(std::map<std::string, core::DeliveryHold> holds) {
  deliveryHolds_ = std::move(holds);
  if (stack_ && stack_->recordingsActivity) stack_->recordingsActivity->setHolds(deliveryHolds_);
  emit deliveryHoldsChanged();
}

}  // namespace klovi::gui::app
