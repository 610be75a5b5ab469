// platform::MotionPreference: whether the desktop asks applications to
// reduce motion (its animations switched off), which every animation of
// our windows follows: with it, a change happens at once.
//
// The desktop's own (makeDesktopMotionPreference) is read once, on a
// thread of its own from the moment it is made (or from begin(), for one
// made to wait), so a program can have the answer by the time its window
// is built; a change on the desktop later shows from the next start. It
// asks, in this order, and one asking is enough:
//   - KDE: `AnimationDurationFactor` in the `[KDE]` group of `kdeglobals`
//     in XDG_CONFIG_HOME (else $HOME/.config): 0 asks for reduced motion;
//   - GNOME: the GSettings key `enable-animations` of the schema
//     `org.gnome.desktop.interface`, through GIO (opened by the read, not
//     at the program's start), and only where that schema with that
//     boolean key is installed: false asks for reduced motion.
// Nothing found (no file, no key, no schema, no GIO) leaves motion allowed.
// GSettings stands on the process's own environment (GSETTINGS_BACKEND,
// XDG_DATA_DIRS, XDG_CONFIG_HOME as GLib reads them); the KDE file is found
// through the Environment given.
//
// Threading: reduceMotion() may be called from any thread.
#pragma once

#include <memory>
#include <optional>

#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::platform {

class MotionPreference {
 public:
  MotionPreference() = default;
  MotionPreference(const MotionPreference&) = delete;
  MotionPreference& operator=(const MotionPreference&) = delete;
  virtual ~MotionPreference() = default;

  // True when the desktop asks for reduced motion. The same answer at every
  // call. The desktop's one blocks until its read has ended (at once after
  // that), and begins a read not begun yet.
  virtual bool reduceMotion() = 0;
  // Begins the read of a preference made to wait; nothing for any other,
  // or once begun.
  virtual void begin() {}
  // The answer once the read has ended; none while it has not. Never waits.
  virtual std::optional<bool> known() = 0;
};

// A preference a test (or a program without a desktop) gives.
class FixedMotionPreference final : public MotionPreference {
 public:
  explicit FixedMotionPreference(bool reduce) : reduce_(reduce) {}
  bool reduceMotion() override { return reduce_; }
  std::optional<bool> known() override { return reduce_; }

 private:
  const bool reduce_;
};

// When the desktop's preference is read: from the moment it is made, or
// from its begin() (a program whose first frame does not animate keeps the
// read, GIO's loading included, off the work before that frame).
enum class MotionRead { now, whenBegun };

// The desktop's preference as described above, its read started as `read`
// says. `env` and `fs` must outlive the result, whose destruction waits
// for a read still running.
std::unique_ptr<MotionPreference> makeDesktopMotionPreference(Environment& env, FileSystem& fs,
                                                              MotionRead read = MotionRead::now);

}  // namespace klovi::platform
