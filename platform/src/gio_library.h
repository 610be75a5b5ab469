// GioLibrary: the functions of GIO (GLib's D-Bus client and object system)
// that the KeyringStore calls, loaded when a store is first opened rather
// than when the program starts. GLib itself stays linked: Qt's event loop
// stands on it, so it is loaded in every program of ours that links Qt
// anyway. GIO and what it stands on (GObject, GModule, libffi, libmount,
// libblkid, libselinux) are paid for only by the first program that opens
// the keyring.
//
// Threading: load() may be called from any thread; the functions it hands
// out keep GIO's own threading rules.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <string>

namespace klovi::platform::gio {

// Every function the KeyringStore calls from GIO or GObject: the one list
// from which the table's members and their loading are both made, so a
// function can never be declared and left unloaded.
#define KLOVI_GIO_LIBRARY_FUNCTIONS(X)      \
  X(g_dbus_connection_call_sync)            \
  X(g_dbus_connection_is_closed)            \
  X(g_dbus_connection_new_for_address_sync) \
  X(g_dbus_connection_set_exit_on_close)    \
  X(g_dbus_connection_signal_subscribe)     \
  X(g_dbus_connection_signal_unsubscribe)   \
  X(g_object_unref)

struct Library {
#define KLOVI_GIO_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
  KLOVI_GIO_LIBRARY_FUNCTIONS(KLOVI_GIO_LIBRARY_MEMBER)
#undef KLOVI_GIO_LIBRARY_MEMBER
};

// The file name the library is loaded by: "libgio-2.0.so.0" (which brings
// GObject with it: g_object_unref is found through it).
extern const char* const kLibraryName;

// The functions, loaded on the first successful call and kept for the life
// of the process (the same table every later call). Fails with a one-line
// reason for people naming the library that could not be loaded and the
// loader's reason, or the function the library lacks; a failed load is
// tried again at the next call. Thread-safe; blocks while the library
// loads.
[[nodiscard]] std::expected<const Library*, std::string> load();

// The table load() gave.
// Requires: a call of load() has succeeded (in any thread).
const Library& lib();

}  // namespace klovi::platform::gio
