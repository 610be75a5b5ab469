/*
 * Takes enrolled hotkeys down while one or more owners ask for it and puts them back when the last
 * owner lets go. The first suspend unregisters, writes the marker file and then announces; the
 * last resume registers again, clears the marker and then announces. That order means a listener
 * woken by the announcement finds the marker already in its new state.
 */
#include "klovi/voice/dictation/hotkey_suspension.h"

#include <algorithm>
#include <utility>

#include "klovi/voice/dictation/hotkey_suspension_marker.h"

namespace klovi::voice {

HotkeySuspension::Enrolment::Enrolment(HotkeySuspension* coordinator,
                                       std::shared_ptr<HotkeyRegistrar> registrar, HotkeySpec spec,
                                       std::function<void(HotkeyEvent)> handler)
    : coordinator_(coordinator),
      registrar_(std::move(registrar)),
      spec_(spec),
      handler_(std::move(handler)) {}

void HotkeySuspension::Enrolment::end() {
  // Already ended, or the coordinator was destroyed first; either way there is no list left to
  // edit.
  if (coordinator_ == nullptr) return;
  // The list is reached through coordinator_, so the reference has to be taken before the pointer
  // is cleared.
  auto& list = coordinator_->enrolments_;
  coordinator_ = nullptr;
  // Erasing may drop the last shared owner of this very object: nothing of
  // it is touched afterwards.
  std::erase_if(list, [this](const std::shared_ptr<Enrolment>& e) { return e.get() == this; });
}

HotkeySuspension::HotkeySuspension(Deps deps)
    : fs_(deps.fs),
      clock_(deps.clock),
      processes_(deps.processes),
      pid_(deps.pid),
      postNotification_(std::move(deps.postNotification)) {}

HotkeySuspension::~HotkeySuspension() {
  // Callers may hold an enrolment longer than the coordinator lives; a cleared pointer keeps its
  // later end() from reaching freed memory.
  for (const auto& enrolment : enrolments_) enrolment->coordinator_ = nullptr;
}

std::function<void(std::string_view)> HotkeySuspension::busPoster(platform::SessionSignals& bus) {
  // The bus is captured by reference and must outlive the returned function.
  return [&bus](std::string_view name) {
    if (name != HotkeySuspensionMarker::kNotificationName) return;
    // Nobody answers a signal: a bus that refused it has nobody to tell.
    static_cast<void>(bus.post(HotkeySuspensionMarker::busSignal()));
  };
}

std::shared_ptr<HotkeySuspension::Enrolment> HotkeySuspension::enrol(
    std::shared_ptr<HotkeyRegistrar> registrar, const HotkeySpec& spec,
    std::function<void(HotkeyEvent)> handler) {
  std::shared_ptr<Enrolment> enrolment(
      new Enrolment(this, std::move(registrar), spec, std::move(handler)));
  enrolments_.push_back(enrolment);
  // enrol never registers by itself. During a suspension it takes the newcomer down at once, and
  // the last resume registers it with the others.
  if (isSuspended()) enrolment->registrar_->unregister();
  return enrolment;
}

void HotkeySuspension::suspend(const std::string& owner) {
  // Read before the insert, which would make the answer always yes.
  const bool wasSuspended = isSuspended();
  owners_.insert(owner);
  if (wasSuspended) return;
  for (const auto& enrolment : enrolments_) enrolment->registrar_->unregister();
  if (stateDir_) {
    // A marker that cannot be written only leaves klovi-menubar's hotkeys
    // up; the suspension holds all the same.
    static_cast<void>(HotkeySuspensionMarker::write(
        fs_, *stateDir_, pid_, HotkeySuspensionMarker::liveProcessStartedAt(processes_, pid_),
        std::chrono::time_point_cast<std::chrono::microseconds>(clock_.now())));
  }
  announce();
}

void HotkeySuspension::resume(const std::string& owner) {
  if (owners_.erase(owner) == 0 || isSuspended()) return;
  restoreAll();
  if (stateDir_) HotkeySuspensionMarker::clear(fs_, *stateDir_);
  announce();
}

void HotkeySuspension::releaseAll() {
  const bool wasSuspended = isSuspended();
  owners_.clear();
  if (wasSuspended) restoreAll();
  // Cleared even when nothing was suspended, so a leftover marker goes too.
  if (stateDir_) HotkeySuspensionMarker::clear(fs_, *stateDir_);
  if (wasSuspended) announce();
}

void HotkeySuspension::setStateDir(std::optional<std::string> stateDir) {
  stateDir_ = std::move(stateDir);
  if (stateDir_ && !isSuspended()) HotkeySuspensionMarker::clear(fs_, *stateDir_);
}

void HotkeySuspension::setPostNotification(std::function<void(std::string_view)> post) {
  postNotification_ = std::move(post);
}

void HotkeySuspension::restoreAll() {
  // A copy: a restore callback may end its own enrolment.
  const auto enrolments = enrolments_;
  for (const auto& enrolment : enrolments) {
    const bool accepted =
        enrolment->registrar_->registerHotkey(enrolment->spec_, enrolment->handler_);
    // Another app may have taken the hotkey meanwhile, so the outcome is passed on rather than
    // assumed.
    if (enrolment->onRestoreAttempt) enrolment->onRestoreAttempt(accepted);
  }
}

void HotkeySuspension::announce() {
  if (postNotification_) postNotification_(HotkeySuspensionMarker::kNotificationName);
}

}  // namespace klovi::voice
