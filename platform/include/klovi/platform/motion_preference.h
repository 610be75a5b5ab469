// platform::MotionPreference: whether the desktop asks applications to
// reduce motion (its animations switched off), which every animation of
// our windows follows: with it, a change happens at once.
//
// The desktop's own (makeDesktopMotionPreference) is read once, on a
// thread of its own from the moment it is made, so a program can make it
// first thing and have the answer by the time its window is built; a
// change on the desktop later shows from the next start. It asks, in this
// order, and one asking is enough:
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
  // call. The desktop's one blocks until its read, begun when it was made,
  // has ended (at once after that).
  virtual bool reduceMotion() = 0;
};

// A preference a test (or a program without a desktop) gives.
class FixedMotionPreference final : public MotionPreference {
 public:
  explicit FixedMotionPreference(bool reduce) : reduce_(reduce) {}
  bool reduceMotion() override { return reduce_; }

 private:
  const bool reduce_;
};

// The desktop's preference as described above; its read starts now.
// `env` and `fs` must outlive the result, whose destruction waits for a
// read still running.
std::unique_ptr<MotionPreference> makeDesktopMotionPreference(Environment& env, FileSystem& fs);

}  // namespace klovi::platform
