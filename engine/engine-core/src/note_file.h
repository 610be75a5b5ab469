// Reading and replacing a whole note file, shared by the note edits.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "klovi/engine/text_verb_error.h"

namespace klovi::platform {
class FileSystem;
}

namespace klovi::engine::internal {

// The note's bytes, symbolic links followed, when they are a regular file of
// at most `maxBytes` bytes of valid UTF-8. Errors: kRead.
[[nodiscard]] std::expected<std::string, TextVerbError> readNote(platform::FileSystem& fs,
                                                                 const std::string& path,
                                                                 std::size_t maxBytes);

// Replaces the note atomically, keeping its permission bits. Errors: kWrite.
[[nodiscard]] std::expected<void, TextVerbError> writeNote(platform::FileSystem& fs,
                                                           const std::string& path,
                                                           std::string_view text);

}  // namespace klovi::engine::internal
