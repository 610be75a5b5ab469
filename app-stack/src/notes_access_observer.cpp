#include "klovi/stack/notes_access_observer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "klovi/app/notes/notes_automation_gate.h"
#include "klovi/app/notes_drain/notes_delivery_service.h"
#include "klovi/app/notes_drain/router_notes_drain_driver.h"
#include "klovi/app/notion/notion_application.h"
#include "klovi/app/notion/notion_destination_setup.h"
#include "klovi/platform/notes_store.h"

namespace klovi::app {
namespace {

std::vector<OutboxRow> rowsOf(const OutboxStore& outbox) {
  return outbox.snapshot() ? outbox.snapshot()->rows : std::vector<OutboxRow>{};
}

}  // namespace

// Destroying it ends every subscription it made: each connection has
// `context` (or the attention model) as its receiver.
struct NotesAccessObserver::Observation {
  QObject context;
  // Answers only the Notion readiness of the holds; rebuilt when the Notion
  // objects arrive after the observation began.
  std::unique_ptr<RouterNotesDrainDriver> readiness;
  std::optional<NotionDestinationSetup::Stage> notionStage;
  // Declared last: it asks `readiness` until it is gone.
  std::unique_ptr<NotesAccessAttentionModel> attention;
};

NotesAccessObserver::NotesAccessObserver(Seams seams, QObject* parent)
    : QObject(parent), seams_(std::move(seams)) {
  if (!seams_.stack) return;
  platform::Services& sys = seams_.sys;
  setup_ = std::make_unique<NotesDestinationSetup>(
      NotesAutomationGate(
          NotesAutomationGate::live(platform::NotesStore::defaultPath(sys.env), sys.clock, sys.fs)),
      [executor = seams_.notes] { return appleEventsBrowsing(executor); },
      std::chrono::milliseconds(60), seams_.folderCheck.get(),
      [&clock = sys.clock] { return clock.now(); });
}

NotesAccessObserver::~NotesAccessObserver() { observation_.reset(); }

void NotesAccessObserver::observe() {
  observation_.reset();
  // Look-ups observe the permission on their own threads; the setup model
  // takes each on this one, in the order of the ordinals drawn.
  QPointer<NotesAccessObserver> self(this);
  seams_.folderCheck->setOnAccessObserved(
      [self](const NotesAutomationPermission& permission, uint64_t ordinal) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, permission, ordinal] {
              if (self && self->setup_) self->setup_->observePermission(permission, ordinal);
            },
            Qt::QueuedConnection);
      });
  if (!seams_.stack) {
    setGeneralNeedsAttention(false);
    setAwaitingNotesAccess(false);
    setDeliveryHolds({});
    return;
  }

  observation_ = std::make_shared<Observation>();
  Observation& made = *observation_;
  followNotion();
  made.attention = std::make_unique<NotesAccessAttentionModel>(
      [&made](const OutboxRow& row) -> std::optional<NotesDrainReadiness> {
        if (!row.profileId) return std::nullopt;
        return made.readiness->notionConnectionReadiness(*row.profileId);
      });
  NotesAccessAttentionModel& attention = *made.attention;
  OutboxStore& outbox = *seams_.stack->outbox;
  attention.setRows(rowsOf(outbox));
  connect(&outbox, &OutboxStore::changed, &made.context,
          [&attention, &outbox] { attention.setRows(rowsOf(outbox)); });
  attention.followAccess(*seams_.folderCheck);

  connect(&attention, &NotesAccessAttentionModel::generalNeedsAttentionChanged, &made.context,
          [this, &attention] { setGeneralNeedsAttention(attention.generalNeedsAttention()); });
  connect(&attention, &NotesAccessAttentionModel::awaitingNotesAccessChanged, &made.context,
          [this, &attention] { setAwaitingNotesAccess(attention.awaitingNotesAccess()); });
  connect(&attention, &NotesAccessAttentionModel::holdsChanged, &made.context,
          [this, &attention] { setDeliveryHolds(attention.holds()); });
  // Each subscription starts with the value current now.
  setGeneralNeedsAttention(attention.generalNeedsAttention());
  setAwaitingNotesAccess(attention.awaitingNotesAccess());
  setDeliveryHolds(attention.holds());

  // The meeting destination the record bar shows follows the access.
  connect(seams_.folderCheck.get(), &NotesFolderCheck::accessIssueChanged, &made.context, [this] {
    if (seams_.stack->recordBar) seams_.stack->recordBar->refreshDestination();
  });
}

void NotesAccessObserver::stopObserving() { observation_.reset(); }

void NotesAccessObserver::followNotion() {
  if (!observation_ || !seams_.stack) return;
  Observation& made = *observation_;
  NotionApplication* objects = seams_.notionObjects ? seams_.notionObjects() : nullptr;
  // Without the Notion objects no workspace is connected: every enabled
  // Notion row reads as having lost its connection until they are there.
  made.readiness = std::make_unique<RouterNotesDrainDriver>(
      seams_.stack->env.stateDir, nullptr, seams_.environment, seams_.sys, nullptr,
      objects ? &objects->services() : nullptr);
  NotionDestinationSetup* notion = seams_.notionSetup ? seams_.notionSetup() : nullptr;
  if (!notion) return;
  made.notionStage = notion->stage();
  connect(notion, &NotionDestinationSetup::changed, &made.context, [&made, notion] {
    if (made.notionStage == notion->stage()) return;
    made.notionStage = notion->stage();
    if (made.attention) made.attention->notionConnectionChanged();
  });
  // The readiness answers may differ now that connections can be read.
  if (made.attention) made.attention->notionConnectionChanged();
}

std::function<void(const NotesAutomationPermission&)>
NotesAccessObserver::drainPermissionObserver() {
  QPointer<NotesAccessObserver> self(this);
  PermissionObservationClock* clock = &setup_->observationClock();
  return [self, clock](const NotesAutomationPermission& permission) {
    // The ordinal is drawn here, before the hop, so that an observation
    // overtaken on the way is recognised as the older one.
    const uint64_t ordinal = clock->tick();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, permission, ordinal] {
          if (self && self->setup_) self->setup_->observePermission(permission, ordinal);
        },
        Qt::QueuedConnection);
  };
}

void NotesAccessObserver::wakeDrainOnGrantedAccess() {
  // Access granted in the setup wakes the chains waiting for it at once.
  setup_->onGranted = [this] {
    if (auto* drain = seams_.stack->notesDrain()) drain->permissionGranted();
  };
}

void NotesAccessObserver::setGeneralNeedsAttention(bool value) {
  generalNeedsAttention_ = value;
  emit generalNeedsAttentionChanged();
}

void NotesAccessObserver::setAwaitingNotesAccess(bool value) {
  awaitingNotesAccess_ = value;
  emit awaitingNotesAccessChanged();
}

void NotesAccessObserver::setDeliveryHolds(std::map<std::string, DeliveryHold> holds) {
  deliveryHolds_ = std::move(holds);
  if (seams_.stack && seams_.stack->recordingsActivity)
    seams_.stack->recordingsActivity->setHolds(deliveryHolds_);
  emit deliveryHoldsChanged();
}

}  // namespace klovi::app
