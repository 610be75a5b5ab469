// platform::HotkeySuspension: holds the application's global hotkeys off
// while something records a shortcut, so that pressing a combination that
// is already a hotkey records it instead of firing it.
//
// Suspension is kept per owner: suspending twice for one owner counts once,
// and the hotkeys come back only when the last owner resumes. Resuming for
// an owner that holds nothing does nothing.
//
// Threading: main thread.
#pragma once

#include <string>

namespace klovi::platform {

class HotkeySuspension {
 public:
  HotkeySuspension() = default;
  HotkeySuspension(const HotkeySuspension&) = delete;
  HotkeySuspension& operator=(const HotkeySuspension&) = delete;
  virtual ~HotkeySuspension() = default;

  virtual void suspend(const std::string& owner) = 0;
  virtual void resume(const std::string& owner) = 0;
};

// For a program that registers no global hotkeys: suspending them has
// nothing to hold off.
class NoHotkeySuspension final : public HotkeySuspension {
 public:
  void suspend(const std::string&) override {}
  void resume(const std::string&) override {}
};

}  // namespace klovi::platform
