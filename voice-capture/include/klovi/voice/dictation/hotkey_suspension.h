// voice::HotkeySuspension: the application's one coordinator that holds its
// global hotkeys down while something needs the keyboard for itself (the
// shortcut recorder field, while it records a combination).
//
// Every hotkey the application registered is enrolled here. While at least
// one owner holds a suspension, every enrolled hotkey is unregistered, the
// marker `hotkeys-suspended` lies in the state directory (when one is set)
// and klovi-menubar holds its own hotkeys down too; when the last owner
// resumes, the hotkeys are registered again and the marker goes. Each of the
// two transitions is announced once through postNotification; a further
// owner, or an owner that lets go while others remain, announces nothing.
//
// Threading: main thread only (the registrars require it). Blocks only for
// the registrars' round trips and the marker's write.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/hotkey_suspension.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/session_signals.h"
#include "klovi/voice/dictation/hotkey_registrar.h"

namespace klovi::voice {

class HotkeySuspension final : public platform::HotkeySuspension {
 public:
  // How long the shortcut recorder field stays armed before it disarms
  // itself (and resumes).
  static constexpr std::chrono::seconds kArmedFieldTimeout{120};

  // A hotkey enrolled with a coordinator, shared by the coordinator and the
  // component that enrolled it.
  class Enrolment {
   public:
    // Withdraws the enrolment; it does not unregister (its owner does that
    // through its registrar). A second call, or a call after the coordinator
    // is gone, does nothing.
    void end();

    // Told after each re-registration whether the desktop accepted the
    // hotkey again; unset at first.
    std::function<void(bool)> onRestoreAttempt;

    const HotkeySpec& spec() const { return spec_; }

   private:
    friend class HotkeySuspension;
    Enrolment(HotkeySuspension* coordinator, std::shared_ptr<HotkeyRegistrar> registrar,
              HotkeySpec spec, std::function<void(HotkeyEvent)> handler);

    HotkeySuspension* coordinator_;
    std::shared_ptr<HotkeyRegistrar> registrar_;
    HotkeySpec spec_;
    std::function<void(HotkeyEvent)> handler_;
  };

  struct Deps {
    platform::FileSystem& fs;
    platform::Clock& clock;
    platform::ProcessTable& processes;
    // This process, as the marker names it.
    pid_t pid;
    // Announces a change by the notification's name (kNotificationName).
    std::function<void(std::string_view)> postNotification;
  };

  // References in `deps` must outlive the object.
  explicit HotkeySuspension(Deps deps);
  // Enrolments outliving the coordinator end by themselves.
  ~HotkeySuspension() override;

  // A postNotification that sends the notification on the session bus
  // (HotkeySuspensionMarker::busSignal()); `bus` must outlive its use.
  static std::function<void(std::string_view)> busPoster(platform::SessionSignals& bus);

  // Records a hotkey that `registrar` has already registered as `spec` with
  // `handler`; while a suspension is in force it is unregistered at once,
  // to come back with the others.
  std::shared_ptr<Enrolment> enrol(std::shared_ptr<HotkeyRegistrar> registrar,
                                   const HotkeySpec& spec,
                                   std::function<void(HotkeyEvent)> handler);

  // The first owner unregisters every enrolled hotkey (in enrolment order),
  // writes the marker (a failed write is ignored) and announces; an owner
  // already holding one, or a further owner, changes nothing else.
  void suspend(const std::string& owner) override;
  // Lets `owner` go; an owner that holds nothing changes nothing. The last
  // owner re-registers every enrolled hotkey (each result to its
  // onRestoreAttempt), removes the marker and announces.
  void resume(const std::string& owner) override;
  // At quit: lets every owner go, re-registering and announcing as resume
  // does when there was one, and removes the marker in any case.
  void releaseAll();

  bool isSuspended() const { return !owners_.empty(); }
  const std::optional<std::string>& stateDir() const { return stateDir_; }
  // Where the marker goes (none: no marker is written or removed). A folder
  // set while nothing is suspended loses the marker a previous run left.
  void setStateDir(std::optional<std::string> stateDir);
  void setPostNotification(std::function<void(std::string_view)> post);

 private:
  void restoreAll();
  void announce();

  platform::FileSystem& fs_;
  platform::Clock& clock_;
  platform::ProcessTable& processes_;
  pid_t pid_;
  std::function<void(std::string_view)> postNotification_;
  std::optional<std::string> stateDir_;
  std::set<std::string> owners_;
  std::vector<std::shared_ptr<Enrolment>> enrolments_;
};

}  // namespace klovi::voice
