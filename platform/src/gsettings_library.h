// GSettingsLibrary: the functions of GIO's GSettings that the desktop's
// motion preference reads through, loaded when it is first read rather
// than when the program starts (GIO, and what it stands on, stays out of
// every program that never asks; see gio_library.h).
//
// Threading: load() may be called from any thread; the functions it hands
// out keep GIO's own threading rules.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <string>

namespace klovi::platform::gsettings {

// Every function called: the one list from which the table's members and
// their loading are both made.
#define KLOVI_GSETTINGS_LIBRARY_FUNCTIONS(X) \
  X(g_settings_schema_source_get_default)    \
  X(g_settings_schema_source_lookup)         \
  X(g_settings_schema_has_key)               \
  X(g_settings_schema_get_key)               \
  X(g_settings_schema_key_get_value_type)    \
  X(g_settings_schema_key_unref)             \
  X(g_settings_schema_unref)                 \
  X(g_settings_new_full)                     \
  X(g_settings_get_boolean)                  \
  X(g_object_unref)

struct Library {
#define KLOVI_GSETTINGS_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
  KLOVI_GSETTINGS_LIBRARY_FUNCTIONS(KLOVI_GSETTINGS_LIBRARY_MEMBER)
#undef KLOVI_GSETTINGS_LIBRARY_MEMBER
};

// The functions, loaded on the first successful call and kept for the life
// of the process. Fails with a one-line reason for people naming the
// library that could not be loaded and the loader's reason, or the
// function it lacks; a failed load is tried again at the next call.
// Thread-safe; blocks while the library loads.
[[nodiscard]] std::expected<const Library*, std::string> load();

}  // namespace klovi::platform::gsettings
