// The X extension libraries the X11 facilities call (XTEST for synthetic
// key events, XFIXES for clipboard-owner events), loaded when a facility
// that needs one is first opened rather than when the program starts. Xlib
// itself stays linked: Qt's X platform stands on it. A program that links
// the platform (the desktop application among them) then starts without
// libXtst, libXfixes and libXext.
//
// A library that cannot be loaded makes the facility that needs it
// unavailable, as a server without the extension does; the reason, naming
// the library, is written once to the process's standard error.
//
// Threading: the load functions may be called from any thread.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <expected>
#include <string>

namespace klovi::platform::x11 {

// Every function called of each library: the one list from which a table's
// members and their loading are both made.
#define KLOVI_XTEST_LIBRARY_FUNCTIONS(X) \
  X(XTestFakeKeyEvent)                   \
  X(XTestQueryExtension)

#define KLOVI_XFIXES_LIBRARY_FUNCTIONS(X) \
  X(XFixesQueryExtension)                 \
  X(XFixesQueryVersion)                   \
  X(XFixesSelectSelectionInput)

#define KLOVI_X_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
struct XTestLibrary {
  KLOVI_XTEST_LIBRARY_FUNCTIONS(KLOVI_X_LIBRARY_MEMBER)
};
struct XFixesLibrary {
  KLOVI_XFIXES_LIBRARY_FUNCTIONS(KLOVI_X_LIBRARY_MEMBER)
};
#undef KLOVI_X_LIBRARY_MEMBER

// The file names the libraries are loaded by: "libXtst.so.6",
// "libXfixes.so.3".
extern const char* const kXTestLibraryName;
extern const char* const kXFixesLibraryName;

// The table, loaded on the first successful call and kept for the life of
// the process. Fails with a one-line reason naming the library that could
// not be loaded and the loader's reason, or the function it lacks; a failed
// load is tried again at the next call. Thread-safe.
[[nodiscard]] std::expected<const XTestLibrary*, std::string> loadXTest();
[[nodiscard]] std::expected<const XFixesLibrary*, std::string> loadXFixes();

// loadXTest()/loadXFixes() for a facility being opened: the table, or
// nothing after writing the reason to standard error (once per process and
// library: a facility opened again and again says it once).
const XTestLibrary* xtestOrReport();
const XFixesLibrary* xfixesOrReport();

}  // namespace klovi::platform::x11
