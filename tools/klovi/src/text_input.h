// Texts that reach `klovi` from outside (standard input, a payload file,
// the command line) on their way into records: bounded and strict UTF-8.
#pragma once

#include <cstddef>
#include <expected>
#include <istream>
#include <string>
#include <string_view>

#include "exit_table.h"
#include "klovi/platform/file_system.h"

namespace klovi::cli {

// The most bytes read for one text: the artifact store's limit.
inline constexpr size_t kMaxTextBytes = 67108864;

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or
// scalars above U+10FFFF).
bool isValidUtf8(std::string_view text);

// All of `in`, which `what` names in messages ("the Markdown on standard
// input"). Errors, class io: more than kMaxTextBytes, or a read failure.
[[nodiscard]] std::expected<std::string, CliError> readStandardInput(std::istream& in,
                                                                     std::string_view what);

// The whole regular file at `path` (a symbolic link is not followed).
// Errors: not_found for a missing file; io for anything else, more than
// kMaxTextBytes included.
[[nodiscard]] std::expected<std::string, CliError> readTextFile(platform::FileSystem& fs,
                                                                const std::string& path);

}  // namespace klovi::cli
