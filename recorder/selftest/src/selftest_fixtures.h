// Where the self-test modes keep their fixtures: under the per-user
// temporary folder, each made for this run alone. A fixture is never taken
// over: a name that exists already (a file, a folder, a symbolic link of
// someone else's) is a fixture that cannot be made, and nothing is written
// through it.
//
// Thread-safe as the FileSystem given.
#pragma once

#include <expected>
#include <string>

#include "klovi/platform/environment.h"
#include "klovi/platform/error.h"
#include "klovi/platform/file_system.h"

namespace klovi::recorder::selftest {

// TMPDIR when it is set and not empty, else "/tmp"; without a trailing "/"
// (but "/" itself).
std::string temporaryFolder(platform::Environment& env);

// Creates the folder `path` with mode 0700 after its missing parents.
// Errors: alreadyExists when anything has the name (a symbolic link is not
// followed); those of creating it or a parent.
[[nodiscard]] std::expected<void, platform::Error> makeFixtureFolder(platform::FileSystem& fs,
                                                                     const std::string& path);

// Creates the empty file `path` with mode 0600, never through a symbolic
// link. Errors: alreadyExists when anything has the name; those of creating
// it.
[[nodiscard]] std::expected<void, platform::Error> makeFixtureFile(platform::FileSystem& fs,
                                                                   const std::string& path);

// Removes `path` and, for a folder, everything in it; a symbolic link is
// removed itself, never followed. A missing path is no error. Errors: the
// first removal that failed (the rest is still tried).
[[nodiscard]] std::expected<void, platform::Error> removeFixture(platform::FileSystem& fs,
                                                                 const std::string& path);

}  // namespace klovi::recorder::selftest
