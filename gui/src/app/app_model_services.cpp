// AppModel's start-up services: the stack (app-stack/) builds and starts
// them, in the order the constructor calls them, over what the model hands
// in (its Notion attachment, the Notes helper, the permission observer);
// and the launch tasks the window's appearance runs.
#include "klovi/gui/app/app_model.h"
#include "klovi/gui/app/notion_origin.h"
#include "klovi/stack/startup_services.h"

namespace klovi::gui::app {

namespace core = klovi::app;

void AppModel::startNotion() {
  stack_->startNotion(NotionOrigin::of(seams_.environment),
                      [this](core::NotionApplication& objects) { attachNotion(objects); });
}

void AppModel::startNotesDrain() {
  stack_->startNotesDrain(notesExecutor_, drainPermissionObserver());
}

void AppModel::startQuickNoteDelivery() { stack_->startQuickNoteDelivery(notesExecutor_); }

const voice::QuickNoteDeliverer* AppModel::quickNoteDeliverer() const {
  return stack_ ? stack_->quickNoteDeliverer() : nullptr;
}

const voice::QuickNoteStore* AppModel::quickNoteStore() const {
  return stack_ ? stack_->quickNoteStore() : nullptr;
}

core::NotesDeliveryService* AppModel::notesDrain() const {
  return stack_ ? stack_->notesDrain() : nullptr;
}

void AppModel::applyMeetingDetect(bool enabled) {
  if (stack_) stack_->applyMeetingDetect(enabled);
}

bool AppModel::meetingDetectionOn() const { return stack_ && stack_->meetingDetectionOn(); }

void AppModel::startOutboxCount() {
  if (stack_->outboxCount) return;
  stack_->startOutboxCount();
  // After every good read, also one that left the count as it was.
  connect(stack_->outboxCount.get(), &core::OutboxCountModel::countRead, this, [this] {
    awaitingDeliveryCount_ = stack_->outboxCount->count();
    ++awaitingDeliveryObservationGeneration_;
    emit awaitingDeliveryObserved();
  });
}

void AppModel::syncPluginOnLaunch() {
  if (stack_) stack_->syncPluginOnLaunch(wizardCompleted());
}

void AppModel::sweepModelDownloadStagingOnLaunch() {
  if (stack_) stack_->sweepModelDownloadStagingOnLaunch();
}

}  // namespace klovi::gui::app
