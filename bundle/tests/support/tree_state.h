// What a folder holds, to tell whether a run changed anything on disk:
// every entry below it, recursively, with its kind and its bytes (a link's
// target, a regular file's contents).
//
// Threads: a pure function of the folder at the time of the call.
#pragma once

#include <map>
#include <string>

namespace klovi::bundle::testing {

// Relative path to "d" (a folder), "l:<target>" (a link, never followed) or
// "f:<bytes>" (anything else, read as a file). Empty when `folder` does not
// exist. Two states compare equal when nothing was made, removed or
// rewritten with other bytes.
using TreeState = std::map<std::string, std::string>;
TreeState treeState(const std::string& folder);

}  // namespace klovi::bundle::testing
