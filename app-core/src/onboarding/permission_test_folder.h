// The test capture's folder (<tmp>/klovi-permtest-<UUID>) as the runner and
// the permission step both handle it: removed with everything in it, and
// the last lines of its log quoted to the user.
#pragma once

#include <string>
#include <string_view>

#include "klovi/platform/file_system.h"

namespace klovi::app::internal {

struct PermissionTestFolder {
  static constexpr std::string_view kPrefix = "klovi-permtest-";

  // Removes `folder` and everything in it, never following a link; what
  // cannot be removed stays.
  static void remove(platform::FileSystem& fs, const std::string& folder);
  // The last `count` non-empty lines of `text` (all when fewer), joined by
  // line feeds.
  static std::string tail(std::string_view text, int count);
};

}  // namespace klovi::app::internal

namespace klovi::app {
using internal::PermissionTestFolder;
}
