// Destination paths: the canonical absolute form of a folder, vault or note
// path given by the user, and the strict confinement test. Shared by the
// destination profiles and the file connectors.
//
// Threading: both may run on any thread. resolveDestinationPath reads the
// working directory and the file system at the moment of the call.
#pragma once

#include <string>
#include <string_view>

#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::delivery {

// The canonical absolute form of `path`. A leading "~" or "~/" stands for
// the home folder (HOME from `env` when set and not blank, else the user
// database's), "~name" for that user's home folder; a relative path is taken
// against fs.currentDirectory(); the path is standardized (repeated "/", "."
// and ".." components, trailing "/") and then resolved to its real path. When
// the path does not exist, its longest existing ancestor is resolved and the
// missing components are appended unchanged; when no component below the root
// exists, the standardized path comes back unresolved. Never fails; changes
// nothing on disk.
std::string resolveDestinationPath(std::string_view path, platform::FileSystem& fs,
                                   platform::Environment& env);

// Whether `path` lies strictly inside `folder`: true exactly when `path`
// begins with `folder` (one trailing "/" removed) followed by "/". A path
// equal to the folder is not inside it; the root "/" contains nothing.
// Compares bytes, as the file system names files: case-sensitive, and two
// canonically equivalent spellings of a name are different folders. Pure
// text comparison (pass paths resolved with resolveDestinationPath).
bool pathIsInside(std::string_view path, std::string_view folder);

}  // namespace klovi::delivery
