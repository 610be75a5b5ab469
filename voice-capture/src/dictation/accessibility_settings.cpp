#include "klovi/voice/dictation/accessibility_settings.h"

#include <array>

#include "klovi/platform/desktop_opener.h"

namespace klovi::voice::AccessibilitySettings {
namespace {

struct Known {
  std::string_view name;
  std::string_view panel;  // empty: the program is the panel
};

// In the order a desktop that has several is most likely to be the one
// running: GNOME's panel is "universal-access" up to GNOME 45.
constexpr std::array<Known, 5> kKnown{{
    {"gnome-control-center", "universal-access"},
    {"systemsettings", "kcm_access"},
    {"systemsettings5", "kcm_access"},
    {"xfce4-accessibility-settings", ""},
    {"mate-at-properties", ""},
}};

}  // namespace

std::optional<Program> find(std::string_view searchPath, platform::FileSystem& fs) {
  for (const Known& known : kKnown) {
    auto path = platform::findProgram(known.name, searchPath, fs);
    if (!path) continue;
    Program program{std::move(*path), {}};
    if (!known.panel.empty()) program.arguments.emplace_back(known.panel);
    return program;
  }
  return std::nullopt;
}

std::expected<void, platform::Error> open(const Program& program,
                                          platform::ProcessTable& processes) {
  auto started = processes.launchDetached(program.path, program.arguments);
  if (!started) return std::unexpected(std::move(started.error()));
  return {};
}

}  // namespace klovi::voice::AccessibilitySettings
