// app::standardizedPath: the plain-text standard form of a path, so two
// spellings of one note or audio location compare equal: a leading "~" or
// "~/" becomes the home folder, empty and "." components go, ".." removes
// the component before it in an absolute path, and a trailing "/" is
// dropped. Nothing on disk is read: symbolic links are not resolved.
//
// Threading: a pure function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace klovi::app {

// The standard form of `path`. `home` stands for a leading tilde; with an
// empty `home` the tilde is left as it is, and "~name" (another user's home)
// is always left as it is. In a relative path ".." components are kept
// (there is nothing to resolve them against). "/" and "" stay themselves.
std::string standardizedPath(std::string_view path, std::string_view home);

}  // namespace klovi::app
