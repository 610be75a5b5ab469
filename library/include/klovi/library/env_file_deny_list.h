// library::EnvFileDenyList: the shell-sensitive names the settings file may
// never define. Readers refuse them, the settings writer will not store them
// and child environments never take them from the file.
//
// Threading: pure functions over constant data; call from any thread.
#pragma once

#include <string_view>

namespace klovi::library {

class EnvFileDenyList {
 public:
  EnvFileDenyList() = delete;

  // The list as one shell `case` pattern, the form the bundle's scripts use
  // too: pieces split at "|"; a piece ending in "*" is a prefix, the others
  // are exact names.
  static constexpr std::string_view kLibShPattern =
      "PATH|IFS|BASH_ENV|ENV|CDPATH|SHELLOPTS|PS4|PROMPT_COMMAND|LD_*|DYLD_*";

  // True when `key` equals one of the exact names or begins with one of the
  // prefixes (case-sensitive).
  static bool isDenied(std::string_view key);
};

}  // namespace klovi::library
