// Test support: a desktop whose KDE settings ask for reduced motion, in
// memory, and the desktop's own motion preference over it made to wait
// for its begin(): a real read that needs no GIO in the test's process.
//
// Threads: one object belongs to the test's main thread; the read runs on
// the preference's own.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "klovi/platform/file_util.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/mem_file_system.h"
#include "klovi/platform/motion_preference.h"

namespace klovi::gui::app::testing {

struct ReducedMotionDesktop {
  ReducedMotionDesktop() {
    EXPECT_TRUE(fs.createDirectories("/config", 0700));
    EXPECT_TRUE(platform::writeFileAtomically(fs, "/config/kdeglobals",
                                              "[KDE]\nAnimationDurationFactor=0\n"));
  }

  platform::MemFileSystem fs;
  platform::FixedEnvironment env{{{"XDG_CONFIG_HOME", "/config"}}, "/home"};
  // Declared last: its destruction waits for a read still running over the two.
  std::unique_ptr<platform::MotionPreference> motion =
      platform::makeDesktopMotionPreference(env, fs, platform::MotionRead::whenBegun);
};

}  // namespace klovi::gui::app::testing
