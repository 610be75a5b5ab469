// app::QuickNoteFields: which quick-note placement fields the settings
// window shows now (the mode picker, the pinned note, the folder), one
// input of the SettingsVisibility the home window builds for its tabs and
// its settings search.
//
// Fields are shown only for quick notes that go to a vault or a folder (or
// a routing not set up yet): Apple Notes and Notion place quick notes their
// own way, and a routing that cannot be read shows none.
//
// Threading: pure functions of their arguments and the files they read;
// any thread.
#pragma once

#include <set>
#include <string_view>

#include "klovi/app/destinations/quick_note_routing.h"
#include "klovi/app/settings/settings_index.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

struct AppEnvironment;
class UserDefaults;
struct KloviSettings;

class QuickNoteFields {
 public:
  QuickNoteFields() = delete;

  // For quick notes routed as `routing` with the settings' quick-note mode
  // `rawMode`: none unless the routing is the file family or unconfigured;
  // then `mode`, with `pinnedNote` for the mode "note" and `folder` for
  // "daily" and "weekly" (a blank or unknown mode reads as "app", which
  // adds nothing). The mode is compared trimmed of white space.
  static std::set<QuickNoteField> of(QuickNoteRouting::Resolution::Kind routing,
                                     std::string_view rawMode);

  // The fields for the quick-note route of destinations.json as the
  // application's loader environment finds it (home and settings file of
  // `env`, the process environment of `system`), Notion counted as Notion
  // while the Notion switch of `defaults` is on, and `settings`'
  // quick-note mode. Never fails: an unreadable store gives none.
  static std::set<QuickNoteField> current(const AppEnvironment& env, const KloviSettings& settings,
                                          UserDefaults& defaults, platform::FileSystem& fs,
                                          platform::Environment& system);
};

}  // namespace klovi::app
